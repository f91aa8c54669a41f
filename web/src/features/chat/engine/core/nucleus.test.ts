// The nucleus alone: run-state writes that change nothing write nothing, deltas reach the store
// once per frame but are read at once, and a reset leaves no frame behind to undo it.
import { describe, expect, it, vi } from "vitest";
import { RUN_IDLE, type RunState } from "../types";
import { NucleoChat } from "./nucleus";
import { agente, usuario } from "../__tests__/partsKit";

const corriendo = (text = ""): RunState => ({ ...RUN_IDLE, runId: "r1", text });

function montar(conFotogramas = false) {
  const pedidos: (() => void)[] = [];
  const nucleo = new NucleoChat({ antesDelFotograma: conFotogramas ? (fn) => pedidos.push(fn) : null });
  const escrituras: Record<string, RunState>[] = [];
  let avisos = 0;
  nucleo.almacen.subscribe((e, a) => {
    avisos++;
    if (e.runStates !== a.runStates) escrituras.push(e.runStates);
  });
  const dibujar = () => pedidos.splice(0).forEach((f) => f());
  return { nucleo, escrituras, pedidos, dibujar, avisos: () => avisos };
}

describe("a run-state change", () => {
  // The run state before (absent: none), what the change returns; then the keys after and
  // whether the store was written.
  it.each<[string, RunState | null, (r: RunState) => RunState | null, string[], boolean]>([
    ["that returns the same state writes nothing", corriendo(), (r) => r, ["s1"], false],
    ["that drops an absent state writes nothing", null, () => null, [], false],
    ["that drops a state removes it", corriendo(), () => null, [], true],
    ["that returns a new state writes it", null, () => corriendo(), ["s1"], true],
  ])("%s", (_, antes, cambio, claves, escrita) => {
    const m = montar();
    if (antes) m.nucleo.cambiarRun("s1", () => antes);
    const antesDelCambio = m.avisos();
    m.nucleo.cambiarRun("s1", cambio);
    expect(Object.keys(m.nucleo.estado.runStates)).toEqual(claves);
    // Every store write wakes each screen's selectors, whatever it changed.
    expect(m.avisos() - antesDelCambio).toBe(escrita ? 1 : 0);
  });
});

describe("deferred run states", () => {
  it("without a frame to wait for are written at once", () => {
    const m = montar();
    m.nucleo.aplazarRun("s1", corriendo("Hola"));
    expect(m.escrituras).toEqual([{ s1: corriendo("Hola") }]);
  });

  it("are read at once and written for every conversation in one change per frame", () => {
    const m = montar(true);
    m.nucleo.aplazarRun("s1", corriendo("Ho"));
    m.nucleo.aplazarRun("s1", corriendo("Hola"));
    m.nucleo.aplazarRun("s2", corriendo("Otra"));
    expect(m.nucleo.runState("s1").text).toBe("Hola");
    expect([m.escrituras.length, m.pedidos.length]).toEqual([0, 1]);
    m.dibujar();
    expect(m.escrituras).toEqual([{ s1: corriendo("Hola"), s2: corriendo("Otra") }]);
    m.dibujar();
    expect(m.escrituras).toHaveLength(1);
  });

  it("go to the store before any other change, which then applies over them", () => {
    const m = montar(true);
    m.nucleo.aplazarRun("s1", corriendo("Hola"));
    m.nucleo.cambiarRun("s1", (r) => ({ ...r, runId: null }));
    expect(m.escrituras.map((e) => [e.s1.text, e.s1.runId])).toEqual([
      ["Hola", "r1"],
      ["Hola", null],
    ]);
    m.dibujar();
    expect(m.nucleo.runState("s1").runId).toBeNull();
  });

  it("are dropped by a reset, which keeps what the agent's status said", () => {
    const m = montar(true);
    const runtime = { leido: true, alcanzable: false, mensaje: "caído" };
    m.nucleo.poner({ runtime, activeSessionId: "s1", colas: { s1: "x" } });
    m.nucleo.aplazarRun("s1", corriendo("Hola"));
    m.nucleo.reiniciar();
    m.dibujar();
    expect(m.nucleo.estado).toMatchObject({ runtime, activeSessionId: null, colas: {}, runStates: {} });
    expect(m.nucleo.runState("s1")).toBe(RUN_IDLE);
  });
});

describe("what the nucleus reads for the others", () => {
  it("the turn's message is the last one the user sent, steers and replies aside", () => {
    const m = montar();
    expect(m.nucleo.mensajeDelTurno()).toBeUndefined();
    const pregunta = usuario("u2", "segunda");
    m.nucleo.poner({ mensajes: [usuario("u1", "primera"), pregunta, usuario("i", "más corto", { indicacion: true }), agente("a", "vale")] });
    expect(m.nucleo.mensajeDelTurno()).toBe(pregunta);
  });

  it.each<[string, string | null | undefined, boolean]>([
    ["the open conversation by default", undefined, true],
    ["a named conversation", "s2", false],
    ["no conversation", null, false],
  ])("whether a turn runs in %s", (_, s, corre) => {
    const m = montar();
    m.nucleo.poner({ activeSessionId: "s1" });
    m.nucleo.cambiarRun("s1", () => corriendo());
    expect(m.nucleo.corriendo(s)).toBe(corre);
  });

  it("lent dependencies add to the ones lent before", () => {
    const sonido = vi.fn();
    const nucleo = new NucleoChat({ sonido });
    const navegar = vi.fn();
    nucleo.configurar({ navegar });
    nucleo.deps.sonido("send");
    nucleo.deps.navegar("/chat/x");
    expect([sonido.mock.calls, navegar.mock.calls]).toEqual([[["send"]], [["/chat/x"]]]);
  });
});
