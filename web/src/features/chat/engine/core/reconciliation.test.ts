// Reconciliation alone: which turns the native side's lists bring back to the page, which local
// turns they clear, and which answers come too late to count.
import { describe, expect, it, vi } from "vitest";
import { PENDIENTE, RUN_IDLE } from "../types";
import { MS_GRACIA } from "./state";
import { Reconciliacion } from "./reconciliation";
import { consultasDePrueba, nucleoDePrueba, usarRelojDePrueba } from "../__tests__/partsKit";
import { instalarPuenteChat, vaciar, type ManejadorChat } from "../__tests__/chatBridge";

const reloj = usarRelojDePrueba();

function montar(comandos: Record<string, ManejadorChat> = {}) {
  const puente = instalarPuenteChat({ streams_en_marcha: () => [], reanudar_runs: () => [], ...comandos });
  const c = consultasDePrueba();
  const { nucleo } = nucleoDePrueba({ consultas: c.consultas });
  const hechos: string[] = [];
  const oidos = new Map<string, number>();
  const reconciliacion = new Reconciliacion({
    nucleo,
    suscripciones: {
      subscribe_session_stream: async (s) => void hechos.push(`escuchar ${s}`),
      liberarOyente: (s) => hechos.push(`liberar ${s}`),
      unirseTarde: (s) => hechos.push(`tarde ${s}`),
      ultimaActividad: (s) => oidos.get(s),
    },
  });
  const runId = (s: string) => nucleo.runState(s).runId;
  const correr = (s: string, id = "r1") => nucleo.cambiarRun(s, () => ({ ...RUN_IDLE, runId: id }));
  return { ...c, puente, nucleo, hechos, oidos, reconciliacion, runId, correr };
}

describe("clearing local turns", () => {
  // Whether the native side follows the turn and how long ago it was last heard (null: never).
  it.each<[string, boolean, number | null, boolean]>([
    ["followed by the native side stays", true, null, false],
    ["lost by the native side and never heard is cleared", false, null, true],
    ["lost and silent for the whole grace is cleared", false, MS_GRACIA, true],
    ["lost but heard within the grace stays", false, MS_GRACIA - 1, false],
  ])("a turn %s", async (_, seguido, hace, limpia) => {
    const m = montar({ streams_en_marcha: () => (seguido ? ["s1"] : []) });
    m.correr("s1");
    m.nucleo.cambiarRun("idle", () => ({ ...RUN_IDLE, text: "x" }));
    if (hace !== null) m.oidos.set("s1", reloj().ahora() - hace);
    await m.reconciliacion.reconciliar();
    expect(m.runId("s1")).toBe(limpia ? null : "r1");
    expect(m.hechos).toEqual(limpia ? ["liberar s1"] : []);
    expect(m.invalidadas()).toEqual(limpia ? ['["messages","s1"]'] : []);
    expect(m.nucleo.runState("idle").text).toBe("x");
  });

  it.each<[string, (m: ReturnType<typeof montar>) => void]>([
    ["a later reconciliation", (m) => void m.reconciliacion.reconciliar()],
    ["the screen closing", (m) => m.reconciliacion.olvidarReconciliacion()],
  ])("an answer overtaken by %s changes nothing", async (_, despues) => {
    const respuestas: ((v: string[]) => void)[] = [];
    const m = montar({ streams_en_marcha: () => new Promise((ok) => respuestas.push(ok)) });
    m.correr("s1");
    const primera = m.reconciliacion.reconciliar();
    despues(m);
    respuestas[0]([]);
    await primera;
    expect(m.runId("s1")).toBe("r1");
  });
});

describe("turns the native side brings back", () => {
  it("resumed runs are followed again, a local turn left as it is", async () => {
    const m = montar({ reanudar_runs: () => [{ session_id: "s1", run_id: "x" }, { session_id: "s2", run_id: "y" }, { run_id: "z" }] });
    m.correr("s1", "local");
    await m.reconciliacion.reanudar();
    expect([m.runId("s1"), m.runId("s2")]).toEqual(["local", PENDIENTE]);
    expect(m.hechos).toEqual(["escuchar s1", "escuchar s2"]);
  });

  it("turns it kept following are joined halfway, unless resumed or running here; the open one is read again", async () => {
    const m = montar({ reanudar_runs: () => [{ session_id: "s3", run_id: "x" }], streams_en_marcha: () => ["s1", "s2", "s3", 7] });
    m.nucleo.poner({ activeSessionId: "s1" });
    m.correr("s2");
    await m.reconciliacion.reanudar();
    expect(m.hechos).toEqual(["escuchar s3", "tarde s1", "escuchar s1"]);
    expect([m.runId("s1"), m.runId("s2"), m.runId("s3")]).toEqual([PENDIENTE, "r1", PENDIENTE]);
    expect(m.invalidadas()).toEqual(['["messages","s1"]']);
  });

  it.each<[string, () => unknown]>([
    ["no resumed runs can be read", () => Promise.reject(new Error("sin host"))],
    ["the answer is no list", () => ({ s1: true })],
  ])("the followed turns are still joined when %s", async (_, reanudados) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const m = montar({ reanudar_runs: reanudados, streams_en_marcha: () => ["s1"] });
    await m.reconciliacion.reanudar();
    expect(m.hechos).toEqual(["tarde s1", "escuchar s1"]);
  });

  // The answer that comes late; then what was done before the user changed.
  it.each<[string, "reanudar_runs" | "streams_en_marcha", string[]]>([
    ["the resumed runs", "reanudar_runs", []],
    ["the followed turns", "streams_en_marcha", ["escuchar s1"]],
  ])("%s answered after the user changed are dropped", async (_, comando, antes) => {
    let responder: (v: unknown) => void = () => {};
    const m = montar({ reanudar_runs: () => [{ session_id: "s1" }], streams_en_marcha: () => ["s2"], [comando]: () => new Promise((ok) => (responder = ok)) });
    const abierta = m.reconciliacion.reanudar();
    await vaciar();
    m.reconciliacion.olvidar();
    responder(comando === "reanudar_runs" ? [{ session_id: "s1" }] : ["s2"]);
    await abierta;
    expect(m.hechos).toEqual(antes);
    expect(m.runId("s2")).toBeNull();
  });
});
