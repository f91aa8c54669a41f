// Turn actions alone: what a retry, a resend, a stop, a fork or a visual view asks of the other
// parts, and when each does nothing.
import { describe, expect, it } from "vitest";
import { RUN_IDLE, type RunState } from "../types";
import type { Entrada } from "./state";
import { AccionesDeTurno } from "./turnActions";
import { consultasDePrueba, nucleoDePrueba, usarRelojDePrueba } from "../__tests__/partsKit";
import { instalarPuenteChat, vaciar, type ManejadorChat } from "../__tests__/chatBridge";

const S = "s1";
usarRelojDePrueba();

function montar(comandos: Record<string, ManejadorChat> = {}, o: { enviando?: boolean; ultimo?: string | null; devuelto?: string; sinGuardar?: boolean } = {}) {
  const puente = instalarPuenteChat({ stop_stream: () => true, fork_session: () => ({ id: "copia" }), ...comandos });
  const c = consultasDePrueba();
  const { nucleo, deps } = nucleoDePrueba({ consultas: c.consultas });
  const hechos: string[] = [];
  const enviados: [string | Entrada, unknown][] = [];
  let devuelto = o.devuelto;
  const acciones = new AccionesDeTurno({
    nucleo,
    lista: {
      abrirConversacion: (s) => (hechos.push(`abrir ${s}`), nucleo.poner({ activeSessionId: s })),
      anadirDetenida: (s, texto) => hechos.push(`detenida ${s} ${texto}`),
      tieneSinGuardar: () => !!o.sinGuardar,
      programarComprobacion: (s) => hechos.push(`comprobar ${s}`),
    },
    envio: {
      send: async (e, op) => void enviados.push([e, op]),
      enviando: !!o.enviando,
      ultimoEnviado: o.ultimo ?? null,
      tomarDevuelto: () => {
        const t = devuelto;
        devuelto = undefined;
        return t;
      },
    },
    eventos: { reenviarIndicacionSinLeer: (s) => hechos.push(`indicación ${s}`) },
    reemplazos: { comprobarEnvioTrasCambiar: () => hechos.push("tras cambiar") },
    esperas: { comprobarEnviosPendientes: () => hechos.push("pendientes") },
  });
  nucleo.poner({ activeSessionId: S });
  const fijar = (r: Partial<RunState>) => nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, ...r }));
  const sonidos = () => deps.sonido.mock.calls.map((x) => x[0]);
  return { ...c, puente, nucleo, deps, acciones, hechos, enviados, fijar, sonidos };
}

describe("a retry", () => {
  // What the turn and the send path hold; then what is sent and whether it is taken out of the field.
  it.each<[string, Partial<RunState>, { enviando?: boolean; ultimo?: string; devuelto?: string }, string | null, boolean]>([
    ["sends the turn's last text", { lastSentText: "hola", errorMessage: "boom" }, {}, "hola", false],
    ["without a turn, the last text sent here", {}, { ultimo: "antes" }, "antes", false],
    ["takes the text a failure gave back out of the field", { lastSentText: "hola" }, { devuelto: "hola" }, "hola", true],
    ["leaves a different text given back in the field", { lastSentText: "hola" }, { devuelto: "otro" }, "hola", false],
    ["does nothing while a send is under way", { lastSentText: "hola" }, { enviando: true }, null, false],
    ["does nothing without a text", {}, {}, null, false],
  ])("%s", (_, run, envio, enviado, retirado) => {
    const m = montar({}, envio);
    m.fijar({ ...run, cancelled: true });
    m.acciones.retry();
    expect(m.enviados).toEqual(enviado ? [[enviado, undefined]] : []);
    expect(m.deps.composer.retirados).toEqual(retirado ? [enviado] : []);
    if (enviado) expect(m.nucleo.runState(S)).toMatchObject({ errorMessage: null, cancelled: false });
  });
});

describe("a resend and a visual view", () => {
  it.each<[string, Partial<RunState>, boolean, string, boolean]>([
    ["goes when nothing runs", {}, false, "otra vez", true],
    ["waits for the running turn", { runId: "r1" }, false, "otra vez", false],
    ["waits for a send under way", {}, true, "otra vez", false],
    ["of a blank text is nothing", {}, false, "  ", false],
  ])("a resend %s", (_, run, enviando, texto, va) => {
    const m = montar({}, { enviando });
    m.fijar(run);
    m.acciones.resend(texto);
    expect(m.enviados).toEqual(va ? [[texto, { sonado: true }]] : []);
    expect(m.sonidos()).toEqual(va ? ["send"] : []);
  });

  it("a visual view is asked for only of an open conversation where nothing runs", () => {
    const m = montar();
    m.acciones.pedirVista("haz un gráfico", "Gráfico");
    m.fijar({ runId: "r1" });
    m.acciones.pedirVista("otra", "Otra");
    m.nucleo.poner({ activeSessionId: null });
    m.acciones.pedirVista("otra", "Otra");
    expect(m.enviados).toEqual([[{ texto: "haz un gráfico", mostrar: "Gráfico", visual: true }, { sonado: true }]]);
  });
});

describe("a stop", () => {
  // What the turn had written, whether its bubbles wait for the stored copy; then what is left.
  it.each<[string, Partial<RunState>, boolean, string[]]>([
    ["keeps what was written as a stopped reply", { runId: "r1", text: "Había una vez" }, true, ["detenida s1 Había una vez", "indicación s1", "comprobar s1"]],
    ["of a turn that wrote nothing leaves no reply", { runId: "r1", text: "  " }, false, ["indicación s1"]],
    ["of no turn keeps no earlier text", { runId: null, text: "viejo" }, false, ["indicación s1"]],
  ])("%s", async (_, run, sinGuardar, hechos) => {
    const m = montar({}, { sinGuardar });
    m.fijar(run);
    await m.acciones.stop();
    expect(m.hechos).toEqual(hechos);
    expect(m.nucleo.runState(S)).toMatchObject({ runId: null, cancelled: true, text: "", currentActivity: null });
    expect(m.puente.de("stop_stream")).toEqual([{ sessionId: S }]);
    expect(m.invalidadas()).toEqual(['["sessions"]', `["messages","${S}"]`]);
  });

  it("that the native side refuses is told, and the turn stays stopped", async () => {
    const m = montar({ stop_stream: () => Promise.reject(new Error("sin agente")) });
    m.fijar({ runId: "r1" });
    await m.acciones.stop();
    expect(m.deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error" }));
    expect(m.nucleo.runState(S).runId).toBeNull();
  });

  it("without an open conversation does nothing", async () => {
    const m = montar();
    m.nucleo.poner({ activeSessionId: null });
    await m.acciones.stop();
    expect([m.puente.llamadas, m.sonidos()]).toEqual([[], []]);
  });
});

describe("switching and forking", () => {
  it("switching opens the conversation, then sends what waited for it", () => {
    const m = montar();
    m.acciones.fijarSesionActiva(S);
    expect(m.hechos).toEqual([]);
    m.acciones.fijarSesionActiva("s2");
    expect(m.hechos).toEqual(["abrir s2", "tras cambiar", "pendientes"]);
  });

  it("a fork opens the copy under its route with no turn of its own", async () => {
    const m = montar();
    m.nucleo.cambiarRun("copia", () => ({ ...RUN_IDLE, runId: "r" }));
    await m.acciones.fork(S);
    expect(m.puente.de("fork_session")).toEqual([{ id: S }]);
    expect(m.hechos).toEqual(["abrir copia"]);
    expect(m.deps.navegar).toHaveBeenCalledWith("/chat/copia");
    expect("copia" in m.nucleo.estado.runStates).toBe(false);
  });

  it("a fork that fails is told and opens nothing", async () => {
    const m = montar({ fork_session: () => Promise.reject(new Error("no")) });
    await m.acciones.fork(S);
    await vaciar();
    expect(m.hechos).toEqual([]);
    expect(m.deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error" }));
    expect(m.deps.navegar).not.toHaveBeenCalled();
  });
});
