// Turn events alone: which payloads reach a conversation's run state, how (deltas once per frame),
// and what a steer the run never read becomes when the turn ends.
import { describe, expect, it, vi } from "vitest";
import { PENDIENTE, RUN_IDLE, type RunState } from "../types";
import type { EventoTurno } from "../events";
import { EventosDeTurno } from "./turnEvents";
import { nucleoDePrueba } from "../__tests__/partsKit";

const S = "s1";

function montar({ automatica = false, fotogramas = false } = {}) {
  const pedidos: (() => void)[] = [];
  const { nucleo, deps } = nucleoDePrueba({ antesDelFotograma: fotogramas ? (fn) => pedidos.push(fn) : null });
  const terminar = vi.fn((_s: string, _ev: EventoTurno, _r: string | null, _antes: RunState, _nuevo: RunState): RunState => RUN_IDLE);
  const trasError = vi.fn();
  const oido = vi.fn();
  const olvidarUnionTarde = vi.fn();
  const respuestaAutomatica = vi.fn(() => automatica);
  const quitarIndicacion = vi.fn();
  const anadirACola = vi.fn();
  const eventos = new EventosDeTurno({
    nucleo,
    suscripciones: { oido, olvidarUnionTarde },
    aprobaciones: { respuestaAutomatica },
    finDeTurno: { terminar, trasError },
    lista: { quitarIndicacion },
    esperas: { anadirACola },
  });
  const oir = (event: unknown, runId: string | null = "r1", oyente?: { cancelado: boolean }) =>
    eventos.handle_stream_event(S, { event, runId } as never, oyente);
  const fijar = (r: Partial<RunState>) => nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, ...r }));
  const run = () => nucleo.runState(S);
  return { nucleo, deps, eventos, oir, fijar, run, pedidos, terminar, trasError, oido, olvidarUnionTarde, respuestaAutomatica, quitarIndicacion, anadirACola };
}

describe("a payload", () => {
  it("of a released listener is not heard at all", () => {
    const m = montar();
    m.fijar({ runId: "r1" });
    m.oir({ type: "assistant.delta", delta: "x" }, "r1", { cancelado: true });
    expect(m.oido).not.toHaveBeenCalled();
    expect(m.run().text).toBe("");
  });

  it("that cannot be read counts as heard and changes nothing", () => {
    const m = montar();
    m.fijar({ runId: "r1" });
    const antes = m.nucleo.estado.runStates;
    m.oir({ type: 42 });
    expect(m.oido).toHaveBeenCalledWith(S);
    expect(m.nucleo.estado.runStates).toBe(antes);
  });

  // The run state found and the payload's run; then whether the turn's end is handled and the
  // run named in it.
  it.each<[string, string | null, string | null, boolean, string | null]>([
    ["ends the turn that runs", "r1", "r1", true, "r1"],
    ["without a run id ends the turn that runs under its id", "r1", null, true, "r1"],
    ["ends a pending turn under the payload's run", PENDIENTE, "r9", true, "r9"],
    ["without a run id ends a pending turn under none", PENDIENTE, null, true, null],
    ["of another run leaves the turn alone", "r1", "r2", false, null],
    ["finds nothing to end when no turn runs", null, "r1", false, null],
  ])("%s", (_, estado, runId, termina, r) => {
    const m = montar();
    m.fijar({ runId: estado });
    m.oir({ type: "done" }, runId);
    expect(m.terminar.mock.calls.map((c) => c[2])).toEqual(termina ? [r] : []);
    expect(m.deps.comprobarVista).toHaveBeenCalledTimes(termina ? 1 : 0);
  });

  it("of a run that ended is no news, even to a new pending turn", () => {
    const m = montar();
    m.fijar({ runId: "r1" });
    m.oir({ type: "done" });
    m.fijar({ runId: PENDIENTE });
    m.oir({ type: "stream.end" });
    m.oir({ type: "assistant.delta", delta: "tarde" });
    expect(m.terminar).toHaveBeenCalledTimes(1);
    expect(m.run()).toMatchObject({ runId: PENDIENTE, text: "" });
  });

  it("the end's visual-view check gets the completed text and the text heard", () => {
    const m = montar();
    m.fijar({ runId: "r1", text: "oído" });
    m.oir({ type: "assistant.completed", content: "entero" });
    expect(m.deps.comprobarVista).toHaveBeenCalledWith(S, "entero\noído");
    expect(m.olvidarUnionTarde).toHaveBeenCalledWith(S);
  });

  it("a failure keeps the error in the run state and hands the state before it to the failure's notice", () => {
    const m = montar();
    m.fijar({ runId: "r1", lastSentText: "Hola" });
    m.oir({ type: "error", message: "boom" });
    expect(m.run()).toMatchObject({ runId: null, errorMessage: "boom" });
    expect(m.trasError).toHaveBeenCalledWith(S, "boom", expect.objectContaining({ runId: "r1", lastSentText: "Hola" }));
    expect(m.terminar).not.toHaveBeenCalled();
  });

  it.each<[string, boolean, string[]]>([
    ["answered for the session draws no card", true, []],
    ["not answered draws its card", false, ["q1"]],
  ])("asking for approval, %s", (_, automatica, tarjetas) => {
    const m = montar({ automatica });
    m.fijar({ runId: "r1" });
    m.oir({ type: "approval.request", run_id: "g1", request_id: "q1", choices: ["once", "session"], command: "ls", pattern_keys: ["k"] });
    expect(m.respuestaAutomatica).toHaveBeenCalledTimes(1);
    expect(m.run().awaitingApprovals.map((a) => a.requestId)).toEqual(tarjetas);
  });
});

describe("deltas", () => {
  it("are read at once and written once per frame; any other change writes them first", () => {
    const m = montar({ fotogramas: true });
    m.fijar({ runId: "r1" });
    const escritos: string[] = [];
    m.nucleo.almacen.subscribe((e) => escritos.push(e.runStates[S]?.text ?? ""));
    m.oir({ type: "assistant.delta", delta: "Uno, " });
    m.oir({ type: "assistant.delta", delta: "dos" });
    expect(m.run().text).toBe("Uno, dos");
    expect([escritos, m.pedidos.length]).toEqual([[], 1]);
    m.oir({ type: "tool.started", tool_name: "ls", tool_call_id: "c1" });
    expect(escritos).toEqual(["Uno, dos", "Uno, dos"]);
    m.pedidos.splice(0).forEach((f) => f());
    expect(escritos).toHaveLength(2);
  });
});

describe("a steer the run reported unread", () => {
  // What follows the report; then whether it goes out as the next message.
  it.each<[string, unknown, boolean]>([
    ["the run's end", { type: "done" }, true],
    ["a failure", { type: "error", message: "boom" }, true],
    ["a next step (the run read it)", { type: "assistant.delta", delta: "x" }, false],
  ])("followed by %s", (_, siguiente, reenvia) => {
    const m = montar();
    m.fijar({ runId: "r1" });
    m.oir({ type: "steer.pending", text: "más corto" });
    m.oir(siguiente);
    m.oir({ type: "done" });
    expect(m.anadirACola.mock.calls).toEqual(reenvia ? [[S, "más corto"]] : []);
    expect(m.quitarIndicacion.mock.calls).toEqual(reenvia ? [[S, "más corto"]] : []);
    expect(m.deps.avisar).toHaveBeenCalledTimes(reenvia ? 1 : 0);
  });

  // The run the state shows, whether its end was heard, and the report's run.
  it.each<[string, string | null, boolean, string]>([
    ["of a run whose end was heard", "r1", true, "r1"],
    ["when no turn runs", null, false, "r1"],
    ["of another run", "r1", false, "r2"],
  ])("is no news %s", (_, estado, terminado, runId) => {
    const m = montar();
    m.fijar({ runId: estado });
    if (terminado) {
      m.oir({ type: "done" });
      m.fijar({ runId: estado });
    }
    m.oir({ type: "steer.pending", text: "tarde" }, runId);
    m.eventos.reenviarIndicacionSinLeer(S);
    expect(m.anadirACola).not.toHaveBeenCalled();
  });

  it("is no longer pending once a new turn is sent", () => {
    const m = montar();
    m.fijar({ runId: "r1" });
    m.oir({ type: "steer.pending", text: "más corto" });
    m.eventos.olvidarIndicacion(S);
    m.eventos.reenviarIndicacionSinLeer(S);
    expect(m.anadirACola).not.toHaveBeenCalled();
  });
});
