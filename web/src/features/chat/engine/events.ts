// Turning the raw payloads of "chat:stream:{session}" into typed events, and the rule that
// decides whether a payload may touch a conversation's run state.
import { reloj } from "./clock";
import { PENDIENTE, type RunState } from "./types";

export type EventoTurno =
  | { type: "assistant.delta"; delta: string }
  | { type: "assistant.message"; content: string }
  | { type: "assistant.completed"; content?: string; messageId?: string }
  | {
      type: "approval.request";
      runId: string;
      requestId: string;
      choices: string[];
      command: string;
      patternKeys: string[];
    }
  | { type: "approval.responded"; requestId: string; choice: string }
  | { type: "error"; message: string }
  | { type: "stream.end" }
  | { type: "done" }
  | { type: "run.cancelled" }
  | { type: "steer.pending"; text: string }
  | { type: "run.phase"; phase?: string; label?: string }
  | { type: "run.started"; runId?: string }
  | { type: "run.completed"; runId?: string }
  | { type: "message.started"; messageId?: string }
  | { type: "tool.started"; toolCallId: string; toolName: string; args?: unknown }
  | { type: "tool.completed"; toolCallId?: string; toolName: string; output?: unknown }
  | { type: "tool.failed"; toolCallId?: string; toolName?: string; message?: string }
  | { type: "todo_state"; todos: unknown }
  | { type: "tool.progress"; toolName?: string; delta?: string };

export type TipoEvento = EventoTurno["type"];

const esTexto = (v: unknown): v is string => typeof v === "string";
const textoSi = (v: unknown) => (esTexto(v) ? v : undefined);
const textosNoVacios = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => esTexto(x) && x !== "") : []);
const presente = (v: unknown) => v !== undefined && v !== null;
const primeroPresente = (o: Record<string, unknown>, claves: string[]) => {
  for (const k of claves) if (presente(o[k])) return o[k];
  return undefined;
};

/** Drops any member whose value is undefined, so parsed events compare cleanly. */
function limpio<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}

export function parse_stream_event(crudo: unknown): EventoTurno | null {
  if (typeof crudo !== "object" || crudo === null || Array.isArray(crudo)) return null;
  const e = crudo as Record<string, unknown>;
  const tipo = e.type;
  if (!esTexto(tipo)) return null;
  switch (tipo) {
    case "assistant.delta":
      return esTexto(e.delta) ? { type: tipo, delta: e.delta } : null;
    case "assistant.message":
      return esTexto(e.content) ? { type: tipo, content: e.content } : null;
    case "assistant.completed":
      return limpio({ type: tipo, content: textoSi(e.content), messageId: textoSi(e.message_id) });
    case "approval.request":
      if (!esTexto(e.run_id) || !esTexto(e.request_id) || e.request_id === "") return null;
      return {
        type: tipo,
        runId: e.run_id,
        requestId: e.request_id,
        choices: textosNoVacios(e.choices),
        command: esTexto(e.command) ? e.command : "",
        patternKeys: textosNoVacios(e.pattern_keys),
      };
    case "approval.responded":
      return esTexto(e.request_id) ? { type: tipo, requestId: e.request_id, choice: esTexto(e.choice) ? e.choice : "" } : null;
    case "error":
      return esTexto(e.message) ? { type: tipo, message: e.message } : null;
    case "stream.end":
    case "done":
    case "run.cancelled":
      return { type: tipo };
    case "steer.pending":
      return esTexto(e.text) && e.text.trim() !== "" ? { type: tipo, text: e.text } : null;
    case "run.phase":
      return limpio({ type: tipo, phase: textoSi(e.phase), label: textoSi(e.label) });
    case "run.started":
    case "run.completed":
      return limpio({ type: tipo, runId: textoSi(e.run_id) });
    case "message.started":
      return limpio({ type: tipo, messageId: textoSi(e.message_id) });
    case "tool.started": {
      if (esTexto(e.toolCallId) && esTexto(e.toolName)) {
        return limpio({
          type: tipo,
          toolCallId: e.toolCallId,
          toolName: e.toolName,
          args: primeroPresente(e, ["args", "arguments", "input", "params"]),
        });
      }
      if (!esTexto(e.tool_name)) return null;
      return limpio({
        type: tipo,
        toolCallId: esTexto(e.tool_call_id) ? e.tool_call_id : `${e.tool_name}-${reloj().ahora()}`,
        toolName: e.tool_name,
        args: primeroPresente(e, ["args", "arguments", "input", "params", "raw_input"]),
      });
    }
    case "tool.completed": {
      if (esTexto(e.toolCallId) && esTexto(e.toolName)) {
        return limpio({ type: tipo, toolCallId: e.toolCallId, toolName: e.toolName, output: presente(e.output) ? e.output : undefined });
      }
      if (!esTexto(e.tool_name)) return null;
      return limpio({
        type: tipo,
        toolCallId: textoSi(e.tool_call_id),
        toolName: e.tool_name,
        output: primeroPresente(e, ["result", "output", "preview"]),
      });
    }
    case "tool.failed":
      return limpio({
        type: tipo,
        toolCallId: textoSi(e.tool_call_id),
        toolName: textoSi(e.tool_name),
        message: textoSi(e.message),
      });
    case "todo_state":
      return { type: tipo, todos: e.todos };
    case "tool.progress":
      return limpio({ type: tipo, toolName: textoSi(e.tool_name), delta: textoSi(e.delta) });
    default:
      return null;
  }
}

const TERMINALES = new Set<TipoEvento>(["stream.end", "done", "assistant.completed", "run.completed", "run.cancelled"]);

/** Events that end a turn for the page ("error" is not one: it leaves the listener in place). */
export function es_terminal(e: EventoTurno): boolean {
  return TERMINALES.has(e.type);
}

/**
 * Whether a payload may change a conversation's run state. Events of an old or foreign turn
 * never do; with "pending", the first event of any run is taken and names the turn.
 */
export function acepta_evento(
  estado: RunState,
  terminal: boolean,
  runId: string | null | undefined,
  yaTerminado: boolean,
): boolean {
  if (terminal && estado.runId === null) return false;
  if (yaTerminado) return false;
  if (runId && estado.runId !== null && estado.runId !== PENDIENTE && estado.runId !== runId) return false;
  if (!terminal && estado.runId === null) return false;
  return true;
}

const INICIO_FUERA_DE_BANDA = "[OUT-OF-BAND USER MESSAGE";
const FIN_FUERA_DE_BANDA = "[/OUT-OF-BAND USER MESSAGE]";

/** The steering text the server stored as a wrapped user message, or null. */
export function textoFueraDeBanda(contenido: string): string | null {
  const t = contenido.trim();
  if (!t.startsWith(INICIO_FUERA_DE_BANDA) || !t.endsWith(FIN_FUERA_DE_BANDA)) return null;
  const salto = t.indexOf("\n");
  if (salto < 0) return null;
  const dentro = t.slice(salto + 1, t.length - FIN_FUERA_DE_BANDA.length).trim();
  return dentro === "" ? null : dentro;
}

/** Keeps at most `max` ids, forgetting the oldest first. */
export class ConjuntoAcotado {
  private ids = new Set<string>();
  constructor(private max: number) {}
  has(id: string) {
    return this.ids.has(id);
  }
  add(id: string) {
    if (this.ids.has(id)) return;
    this.ids.add(id);
    while (this.ids.size > this.max) {
      const primero = this.ids.values().next().value as string;
      this.ids.delete(primero);
    }
  }
  get size() {
    return this.ids.size;
  }
}
