import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { acepta_evento, ConjuntoAcotado, es_terminal, parse_stream_event, textoFueraDeBanda } from "../events";
import { fijarReloj, RelojManual } from "../clock";
import { RUN_IDLE, type RunState } from "../types";

let reloj: RelojManual;
beforeEach(() => {
  reloj = new RelojManual(1_700_000_000_000);
  fijarReloj(reloj);
});
afterEach(() => fijarReloj(null));

describe("parse_stream_event", () => {
  it.each<[string, unknown, unknown]>([
    ["not an object", "hola", null],
    ["a list", [{ type: "done" }], null],
    ["no type", { delta: "x" }, null],
    ["a type that is not text", { type: 3 }, null],
    ["an unknown type", { type: "run.interrupted" }, null],
    ["a delta", { type: "assistant.delta", delta: "Hola" }, { type: "assistant.delta", delta: "Hola" }],
    ["a delta without text", { type: "assistant.delta", delta: 4 }, null],
    ["a whole message", { type: "assistant.message", content: "Todo" }, { type: "assistant.message", content: "Todo" }],
    ["a message without content", { type: "assistant.message" }, null],
    [
      "a completion with content and id",
      { type: "assistant.completed", content: "Fin", message_id: "m1" },
      { type: "assistant.completed", content: "Fin", messageId: "m1" },
    ],
    ["a completion without text content", { type: "assistant.completed", content: 5 }, { type: "assistant.completed" }],
    [
      "an approval request",
      {
        type: "approval.request",
        run_id: "r1",
        request_id: "q1",
        choices: ["once", "", 3, "deny"],
        command: "rm -rf x",
        pattern_keys: ["k1", null, ""],
      },
      { type: "approval.request", runId: "r1", requestId: "q1", choices: ["once", "deny"], command: "rm -rf x", patternKeys: ["k1"] },
    ],
    [
      "an approval request with null choices and no command",
      { type: "approval.request", run_id: "r1", request_id: "q1", choices: null, pattern_keys: [""] },
      { type: "approval.request", runId: "r1", requestId: "q1", choices: [], command: "", patternKeys: [] },
    ],
    ["an approval request with an empty request id", { type: "approval.request", run_id: "r1", request_id: "" }, null],
    ["an approval request without run id", { type: "approval.request", request_id: "q" }, null],
    ["an approval answer", { type: "approval.responded", request_id: "q1" }, { type: "approval.responded", requestId: "q1", choice: "" }],
    ["an error", { type: "error", message: "boom" }, { type: "error", message: "boom" }],
    ["an error without message", { type: "error" }, null],
    ["the end of a stream", { type: "stream.end", extra: 1 }, { type: "stream.end" }],
    ["done", { type: "done" }, { type: "done" }],
    ["a cancelled run", { type: "run.cancelled" }, { type: "run.cancelled" }],
    ["a pending steer", { type: "steer.pending", text: " y esto " }, { type: "steer.pending", text: " y esto " }],
    ["a blank pending steer", { type: "steer.pending", text: "  " }, null],
    ["a phase", { type: "run.phase", label: "Pensando", phase: 2 }, { type: "run.phase", label: "Pensando" }],
    ["a started run", { type: "run.started", run_id: "g1" }, { type: "run.started", runId: "g1" }],
    ["a completed run without id", { type: "run.completed", run_id: 7 }, { type: "run.completed" }],
    ["a started message", { type: "message.started", message_id: "m" }, { type: "message.started", messageId: "m" }],
    [
      "a tool start in the camel shape",
      { type: "tool.started", toolCallId: "c1", toolName: "read_file", arguments: { path: "a" }, raw_input: "no" },
      { type: "tool.started", toolCallId: "c1", toolName: "read_file", args: { path: "a" } },
    ],
    [
      "a tool start in the snake shape with raw input",
      { type: "tool.started", tool_name: "terminal", tool_call_id: "c2", raw_input: "{}" },
      { type: "tool.started", toolCallId: "c2", toolName: "terminal", args: "{}" },
    ],
    [
      "a native tool start (its preview is not the arguments)",
      { type: "tool.started", tool_name: "web_search", preview: { q: 1 } },
      { type: "tool.started", toolCallId: "web_search-1700000000000", toolName: "web_search" },
    ],
    ["a tool start without names", { type: "tool.started", label: "Buscando" }, null],
    [
      "a tool completion in the camel shape",
      { type: "tool.completed", toolCallId: "c1", toolName: "x", output: "ok", result: "no" },
      { type: "tool.completed", toolCallId: "c1", toolName: "x", output: "ok" },
    ],
    [
      "a tool completion in the snake shape",
      { type: "tool.completed", tool_name: "x", result: null, output: "o", preview: "p" },
      { type: "tool.completed", toolName: "x", output: "o" },
    ],
    [
      "a tool failure",
      { type: "tool.failed", tool_call_id: "c", tool_name: 3, message: "no" },
      { type: "tool.failed", toolCallId: "c", message: "no" },
    ],
    ["a todo state", { type: "todo_state", todos: [{ content: "a" }] }, { type: "todo_state", todos: [{ content: "a" }] }],
    ["reasoning", { type: "tool.progress", tool_name: "_thinking", delta: "hm" }, { type: "tool.progress", toolName: "_thinking", delta: "hm" }],
  ])("%s", (_nombre, crudo, esperado) => {
    expect(parse_stream_event(crudo)).toEqual(esperado);
  });

  it("knows which events end a turn", () => {
    const tipos = ["stream.end", "done", "assistant.completed", "run.completed", "run.cancelled", "error", "assistant.delta"];
    const terminales = tipos.filter((t) => es_terminal(parse_stream_event({ type: t, delta: "", message: "" })!));
    expect(terminales).toEqual(["stream.end", "done", "assistant.completed", "run.completed", "run.cancelled"]);
  });
});

describe("acceptance rule", () => {
  const con = (runId: string | null): RunState => ({ ...RUN_IDLE, runId });
  it.each<[string, string | null, boolean, string | null, boolean, boolean]>([
    // name, state run id, terminal, payload run id, already finished, accepted
    ["idle ignores a running event", null, false, "r1", false, false],
    ["idle ignores an end", null, true, "r1", false, false],
    ["pending takes the first event of any run", "pending", false, "r9", false, true],
    ["pending takes an end", "pending", true, "r9", false, true],
    ["the same run goes on", "r1", false, "r1", false, true],
    ["a foreign run is ignored", "r1", false, "r2", false, false],
    ["a foreign run's end is ignored", "r1", true, "r2", false, false],
    ["a finished run is ignored even while pending", "pending", false, "r1", true, false],
    ["an event without run id is taken", "r1", false, null, false, true],
  ])("%s", (_n, estado, terminal, runId, terminado, esperado) => {
    expect(acepta_evento(con(estado), terminal, runId, terminado)).toBe(esperado);
  });
});

describe("out-of-band user messages", () => {
  it.each<[string, string | null]>([
    ["[OUT-OF-BAND USER MESSAGE from the user]\n  cambia el tono \n[/OUT-OF-BAND USER MESSAGE]", "cambia el tono"],
    ["  [OUT-OF-BAND USER MESSAGE]\nuno\ndos[/OUT-OF-BAND USER MESSAGE]  ", "uno\ndos"],
    ["[OUT-OF-BAND USER MESSAGE] sin salto [/OUT-OF-BAND USER MESSAGE]", null],
    ["[OUT-OF-BAND USER MESSAGE]\n   \n[/OUT-OF-BAND USER MESSAGE]", null],
    ["hola", null],
  ])("%j", (texto, esperado) => {
    expect(textoFueraDeBanda(texto)).toBe(esperado);
  });
});

describe("finished run ids", () => {
  it("keeps the last 40, forgetting the oldest", () => {
    const c = new ConjuntoAcotado(40);
    for (let i = 1; i <= 41; i++) c.add(`r${i}`);
    expect(c.size).toBe(40);
    expect(c.has("r1")).toBe(false);
    expect(c.has("r2")).toBe(true);
    expect(c.has("r41")).toBe(true);
  });
});
