// The end of a turn alone: which bubble an ending leaves, what waits for the stored reply, and
// whether a failure is told or replaces the conversation.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EventoTurno } from "../events";
import { ERROR_SIN_RESPUESTA, RUN_IDLE, type Message, type RunState } from "../types";
import { FinDeTurno } from "./turnEnd";
import { agente, consultasDePrueba, nucleoDePrueba, usarRelojDePrueba } from "../__tests__/partsKit";

const S = "s1";
const reloj = usarRelojDePrueba();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

function montar({ lectura = false, tarde = false, implicada = false, reemplaza = true } = {}) {
  const c = consultasDePrueba();
  const { nucleo, deps } = nucleoDePrueba({ consultas: c.consultas, lecturaAutomatica: () => lectura });
  nucleo.poner({ activeSessionId: S });
  const hechos: string[] = [];
  const locales: Message[] = [];
  const reemplazarTrasError = vi.fn(async (_s: string, _t: string, alFallar: () => void) => {
    if (!reemplaza) alFallar();
  });
  const fin = new FinDeTurno({
    nucleo,
    lista: {
      anadirDetenida: (s, texto, id) => hechos.push(`detenida ${s} ${id} ${texto}`),
      anadirLocal: (_s, m) => locales.push(m),
      esperarGuardado: (s) => hechos.push(`esperar ${s}`),
    },
    suscripciones: { programarLiberacion: (s) => hechos.push(`liberar ${s}`), unidoTarde: () => tarde },
    reemplazos: { implicada: () => implicada, reemplazarTrasError },
  });
  const sonidos = () => deps.sonido.mock.calls.map((x) => x[0]);
  return { ...c, nucleo, deps, fin, hechos, locales, sonidos, reemplazarTrasError };
}

const corriendo = (o: Partial<RunState> = {}): RunState => ({ ...RUN_IDLE, runId: "r1", lastSentText: "Pregunta", ...o });

describe("the end of a turn", () => {
  // The ending event, the text heard, whether the turn was joined halfway; then the bubble left
  // (id and content, marked partial), whether the stored reply is waited for, and the sound.
  it.each<[string, EventoTurno, string, boolean, [string, string, boolean][], boolean, string]>([
    ["a completed reply", { type: "assistant.completed", content: "Hola, Ana", messageId: "m7" }, "Hola", false, [["m7", "Hola, Ana", false]], false, "turnoTerminado"],
    ["a completed reply without an id", { type: "assistant.completed", content: "Hola" }, "", false, [["r1-final", "Hola", false]], false, "turnoTerminado"],
    ["a completed event with no content", { type: "assistant.completed" }, "Hola", false, [], false, "turnoTerminado"],
    ["the stream's end after deltas", { type: "stream.end" }, "Hola", false, [["r1-final", "Hola", false]], false, "turnoTerminado"],
    ["a joined-halfway turn's end", { type: "done" }, "…y fin", true, [["r1-final", "…y fin", true]], true, "turnoTerminado"],
    ["a joined-halfway turn that ends unheard", { type: "done" }, " ", true, [], true, "turnoTerminado"],
  ])("%s", (_, ev, texto, tarde, burbujas, espera, sonido) => {
    const m = montar({ tarde });
    const queda = m.fin.terminar(S, ev, "r1", corriendo(), corriendo({ text: texto }));
    expect(queda).toBe(RUN_IDLE);
    expect(m.locales.map((x) => [x.id, x.content, !!x.parcial])).toEqual(burbujas);
    expect(m.hechos).toEqual([...(espera ? [`esperar ${S}`] : []), `liberar ${S}`]);
    expect(m.sonidos()).toEqual([sonido]);
    expect(m.nucleo.estado.recienTerminado).toBe(true);
    expect(m.invalidadas()).toEqual(['["sessions"]', `["messages","${S}"]`]);
  });

  it.each<[string, string, string | null, string[]]>([
    ["with text leaves it as a stopped reply", "A medias", "r1", ["detenida s1 r1-final A medias"]],
    ["of an unnamed run leaves it under the live id", "A medias", null, ["detenida s1 live-final A medias"]],
    ["without text leaves nothing", "  ", "r1", []],
  ])("a cancelled run %s", (_, texto, r, detenidas) => {
    const m = montar();
    const queda = m.fin.terminar(S, { type: "run.cancelled" }, r, corriendo(), corriendo({ text: texto }));
    expect(queda).toEqual({ ...RUN_IDLE, cancelled: true, lastSentText: "Pregunta" });
    expect(m.hechos).toEqual([...detenidas, `liberar ${S}`]);
    expect(m.sonidos()).toEqual(["cancel"]);
    expect(m.nucleo.estado.recienTerminado).toBe(false);
  });

  it("a joined-halfway turn that failed waits for no stored reply", () => {
    const m = montar({ tarde: true });
    m.fin.terminar(S, { type: "done" }, "r1", corriendo(), corriendo({ text: "parte", errorMessage: "boom" }));
    expect(m.hechos).toEqual([`liberar ${S}`]);
  });

  it("the just-finished mark lasts five seconds from the last end", () => {
    const m = montar();
    m.fin.terminar(S, { type: "done" }, "r1", corriendo(), corriendo({ text: "a" }));
    reloj().avanzar(4000);
    m.fin.terminar(S, { type: "done" }, "r2", corriendo(), corriendo({ text: "b" }));
    reloj().avanzar(4999);
    expect(m.nucleo.estado.recienTerminado).toBe(true);
    reloj().avanzar(1);
    expect(m.nucleo.estado.recienTerminado).toBe(false);
  });

  // A turn that ends without a word: what happens in the three seconds after.
  it.each<[string, (m: ReturnType<typeof montar>) => void, string | null]>([
    ["nothing", () => {}, ERROR_SIN_RESPUESTA],
    ["a reply fetched", (m) => m.nucleo.poner({ mensajes: [agente("a", "Aquí estoy")] }), null],
    ["another conversation opened", (m) => m.nucleo.poner({ activeSessionId: "s2" }), null],
    ["a new turn", (m) => m.nucleo.cambiarRun(S, () => corriendo()), null],
  ])("an end without a word says so after 3 s unless %s", (_, entretanto, error) => {
    const m = montar();
    m.fin.terminar(S, { type: "stream.end" }, "r1", corriendo(), corriendo());
    expect(m.locales).toEqual([]);
    entretanto(m);
    reloj().avanzar(3000);
    expect(m.nucleo.runState(S).errorMessage).toBe(error);
  });

  it("an end without a word after a stop is no missing reply", () => {
    const m = montar();
    m.fin.terminar(S, { type: "stream.end" }, "r1", corriendo({ cancelled: true }), corriendo({ cancelled: true }));
    reloj().avanzar(3000);
    expect(m.nucleo.runState(S).errorMessage).toBeNull();
  });

  it.each<[string, string, boolean, boolean, boolean]>([
    ["an ordinary reply in the open conversation", "Hola", true, false, false],
    ["a technical failure in the open conversation", "⚠️ API call failed after 3 retries: HTTP 429 rate limited", true, true, false],
    ["read aloud when asked for", "Hola", true, false, true],
    ["nothing of either in a conversation not shown", "⚠️ API call failed after 3 retries: HTTP 429 rate limited", false, false, false],
  ])("a final reply: %s", (_, texto, abierta, confusa, leida) => {
    const m = montar({ lectura: leida || !abierta });
    if (!abierta) m.nucleo.poner({ activeSessionId: "s2" });
    m.fin.terminar(S, { type: "assistant.completed", content: texto }, "r1", corriendo(), corriendo());
    expect(m.deps.reaccionar.mock.calls.some((x) => x[0] === "confusion")).toBe(confusa);
    expect(m.deps.leerEnVozAlta.mock.calls.length > 0).toBe(leida);
    // What the user sees of a technical failure is its worded form, not the agent's text.
    expect(m.locales[0].content === texto).toBe(!texto.startsWith("⚠️"));
  });
});

describe("a failed turn", () => {
  const AJENA = "gateway returned 409: permission_denied";
  // The error, whether the conversation is shown, was in a replacement, had a text sent; then
  // whether it is replaced (else told).
  it.each<[string, string, boolean, boolean, string | null, boolean]>([
    ["a conversation this desktop may not continue is replaced", AJENA, true, false, "Pregunta", true],
    ["not while another one is shown", AJENA, false, false, "Pregunta", false],
    ["not when it was a replacement already", AJENA, true, true, "Pregunta", false],
    ["not without the text to send again", AJENA, true, false, null, false],
    ["any other failure is told", "gateway is not reachable", true, false, "Pregunta", false],
  ])("%s", (_, mensaje, abierta, implicada, enviado, reemplaza) => {
    const m = montar({ implicada });
    if (!abierta) m.nucleo.poner({ activeSessionId: "s2" });
    m.fin.trasError(S, mensaje, corriendo({ lastSentText: enviado }));
    expect(m.reemplazarTrasError.mock.calls.map((x) => x.slice(0, 2))).toEqual(reemplaza ? [[S, "Pregunta"]] : []);
    expect(m.sonidos()).toEqual(reemplaza ? [] : ["error"]);
    expect(m.deps.avisar).toHaveBeenCalledTimes(reemplaza ? 0 : 1);
  });

  it("is told after all when no replacement can be made", () => {
    const m = montar({ reemplaza: false });
    m.fin.trasError(S, AJENA, corriendo());
    expect(m.deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "Kav no pudo responder" }));
  });
});
