// The send path alone: what Submit does with a text (send, steer, queue or hold), the order a send
// keeps, and what a failed send leaves for the user and for a retry.
import { describe, expect, it, vi } from "vitest";
import { MAX_INDICACION, MAX_TEXTO, type AdjuntoPendiente } from "../sending";
import { PENDIENTE, RUN_IDLE, type Message } from "../types";
import type { ResumenSesion } from "./state";
import { Envio } from "./sendPath";
import { nucleoDePrueba, usuario } from "../__tests__/partsKit";
import { instalarPuenteChat, vaciar, type ManejadorChat } from "../__tests__/chatBridge";

const S = "s1";
const archivo: AdjuntoPendiente = { id: "f1", name: "f1.txt", type: "text/plain", size: 10, base64: "QQ==" };

function montar(comandos: Record<string, ManejadorChat> = {}) {
  const orden: string[] = [];
  const puente = instalarPuenteChat({
    reemplazar_conversacion_ajena: () => null,
    steer_stream: () => true,
    upload_attachment: (a) => `/inbox/${a.file.name}`,
    send_message: (a) => void orden.push(`send_message ${a.sessionId}`),
    ...comandos,
  });
  const { nucleo, deps } = nucleoDePrueba();
  const locales: [string, Message, unknown][] = [];
  const reemplazadas = new Map<string, string>();
  const envio = new Envio({
    nucleo,
    lista: { anadirLocal: (s, m, extra) => void locales.push([s, m, extra]) },
    esperas: {
      ponerSinRed: (s, t) => nucleo.poner((e) => ({ sinRed: { ...e.sinRed, [s]: t! } })),
      ponerCola: (s, t) => nucleo.poner((e) => ({ colas: { ...e.colas, [s]: t! } })),
    },
    suscripciones: { subscribe_session_stream: async (s) => void orden.push(`escuchar ${s}`), oido: (s) => orden.push(`oido ${s}`) },
    eventos: { olvidarIndicacion: (s) => orden.push(`olvidar indicación ${s}`) },
    reemplazos: {
      reemplazarConversacion: (vieja: string, nueva: ResumenSesion) => {
        reemplazadas.set(vieja, nueva.id);
        nucleo.poner({ activeSessionId: nueva.id });
      },
      reemplazadaPor: (s) => reemplazadas.get(s),
      deshacer: (vieja: string) => {
        reemplazadas.delete(vieja);
        nucleo.poner({ activeSessionId: vieja });
      },
    },
  });
  nucleo.poner({ activeSessionId: S, runtime: { leido: true, alcanzable: true, mensaje: null } });
  const sonidos = () => deps.sonido.mock.calls.map((x) => x[0]);
  const correr = () => nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, runId: "r1" }));
  const sinRed = () => nucleo.poner({ runtime: { leido: true, alcanzable: false, mensaje: null } });
  return { puente, nucleo, deps, envio, locales, orden, sonidos, correr, sinRed };
}
type Montado = ReturnType<typeof montar>;

describe("Submit", () => {
  // The situation, the text; then where it went and the sound it made.
  it.each<[string, (m: Montado) => void, string, "enviado" | "indicacion" | "cola" | "sinRed" | "devuelto", string[]]>([
    ["with no turn running sends", () => {}, "hola", "enviado", ["send"]],
    ["while the agent is away holds it", (m) => m.sinRed(), "hola", "sinRed", ["select"]],
    ["while the agent is away, with a file, gives it back", (m) => (m.sinRed(), (m.deps.composer.pendientes = () => [archivo])), "hola", "devuelto", []],
    ["while a turn runs steers it", (m) => m.correr(), "más corto", "indicacion", ["send"]],
    ["while a turn runs, on a gateway that cannot steer, queues it", (m) => (m.correr(), m.nucleo.configurar({ tieneCapacidad: () => false })), "más corto", "cola", ["select"]],
    ["while a turn runs, with a file, queues it", (m) => (m.correr(), (m.deps.composer.pendientes = () => [archivo])), "mira", "cola", ["select"]],
    ["while a turn runs, too long to steer, queues it", (m) => m.correr(), "x".repeat(MAX_INDICACION + 1), "cola", ["select"]],
  ])("%s", async (_, situacion, texto, destino, sonidos) => {
    const m = montar();
    situacion(m);
    m.envio.submit(texto);
    await vaciar();
    const e = m.nucleo.estado;
    expect({
      enviado: m.puente.de("send_message").map((a) => a.message),
      indicacion: m.puente.de("steer_stream").map((a) => a.text),
      cola: e.colas[S],
      sinRed: e.sinRed[S],
      devuelto: m.deps.composer.texto,
    }).toEqual({
      enviado: destino === "enviado" ? [texto] : [],
      indicacion: destino === "indicacion" ? [texto] : [],
      cola: destino === "cola" ? texto : undefined,
      sinRed: destino === "sinRed" ? texto : undefined,
      devuelto: destino === "devuelto" ? texto : null,
    });
    expect(m.sonidos()).toEqual(sonidos);
  });

  it.each<[string, (m: Montado) => void, "colas" | "sinRed"]>([
    ["queued behind the turn", (m) => (m.correr(), (m.deps.composer.pendientes = () => [archivo])), "colas"],
    ["held while the agent is away", (m) => m.sinRed(), "sinRed"],
  ])("joins a text %s to what waits, unless the two together are too long", async (_, situacion, donde) => {
    const m = montar();
    situacion(m);
    m.envio.submit("a".repeat(MAX_TEXTO - 1000));
    m.envio.submit("b");
    expect(m.nucleo.estado[donde][S]).toBe(`${"a".repeat(MAX_TEXTO - 1000)}\n\nb`);
    m.envio.submit("c".repeat(1000));
    expect(m.nucleo.estado[donde][S]).toHaveLength(MAX_TEXTO - 1000 + 3);
    expect(m.deps.composer.texto).toBe("c".repeat(1000));
    expect(m.deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error" }));
  });

  // What the gateway answers to a steer; then whether it shows as a steering bubble or queues.
  it.each<[string, () => unknown, boolean]>([
    ["takes it", () => true, true],
    ["refuses it", () => false, false],
    ["fails", () => Promise.reject(new Error("sin agente")), false],
  ])("a steer the gateway %s", async (_, respuesta, aceptada) => {
    const m = montar({ steer_stream: respuesta });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    m.nucleo.poner({ mensajes: [usuario("u1", "Cuéntame"), usuario("i0", "antes", { indicacion: true })] });
    m.correr();
    m.envio.submit("  más corto ");
    await vaciar();
    expect(m.locales.map(([s, x, extra]) => [s, x.content, x.indicacion, extra])).toEqual(
      aceptada ? [[S, "más corto", true, { ancla: JSON.stringify(["Cuéntame", []]) }]] : [],
    );
    expect(m.nucleo.estado.colas[S]).toBe(aceptada ? undefined : "  más corto ");
  });

  it("a steer taken after the user went to another conversation draws nothing", async () => {
    let responder: (v: boolean) => void = () => {};
    const m = montar({ steer_stream: () => new Promise((ok) => (responder = ok)) });
    m.correr();
    m.envio.submit("más corto");
    m.nucleo.poner({ activeSessionId: "s2" });
    responder(true);
    await vaciar();
    expect(m.locales).toEqual([]);
  });
});

describe("a send", () => {
  it("counts as sent before anything goes out, listens before the run starts, and says it is sending meanwhile", async () => {
    const m = montar();
    const enviando: boolean[] = [];
    m.nucleo.almacen.subscribe((e) => enviando.push(e.enviando));
    await m.envio.send("hola");
    expect(m.orden).toEqual([`oido ${S}`, `olvidar indicación ${S}`, `escuchar ${S}`, `send_message ${S}`]);
    expect(m.nucleo.runState(S)).toMatchObject({ runId: PENDIENTE, lastSentText: "hola" });
    expect(m.locales.map(([s, x]) => [s, x.role, x.content])).toEqual([[S, "user", "hola"]]);
    expect([enviando[0], enviando.at(-1), m.envio.enviando]).toEqual([true, false, false]);
    expect(m.envio.ultimoEnviado).toBe("hola");
  });

  it("to a conversation this desktop may not continue goes to its replacement", async () => {
    const m = montar({ reemplazar_conversacion_ajena: () => ({ id: "nueva", message_count: 0 }) });
    await m.envio.send("hola");
    expect(m.puente.de("send_message").map((a) => a.sessionId)).toEqual(["nueva"]);
    expect(m.nucleo.runState("nueva").runId).toBe(PENDIENTE);
  });

  // The failure; then whether the text goes back to the field (and waits for a retry), the
  // banner's text, and whether the sign-in is renewed.
  it.each<[string, unknown, boolean, RegExp, boolean]>([
    ["a limit of the client", { kind: "send_limit", message: "client_send_limit" }, true, /^El envío supera los límites del cliente/, false],
    ["a file the agent would not register", { kind: "file_registration", message: "x" }, true, /no se pudo asociar el archivo/, false],
    ["an expired sign-in", { kind: "unauthorized", message: "401" }, true, /^401$/, true],
    ["an agent that cannot be reached", { kind: "gateway_unreachable", message: "gateway is not reachable" }, false, /^gateway is not reachable$/, false],
  ])("that fails with %s", async (_, error, devuelto, banner, caducada) => {
    const m = montar({ send_message: () => Promise.reject(error) });
    m.deps.composer.texto = "escrito";
    await m.envio.send("hola");
    expect(m.deps.composer.texto).toBe(devuelto ? "escrito\n\nhola" : "escrito");
    expect(m.deps.composer.borradores[S]).toBe(devuelto ? "hola" : undefined);
    expect(m.nucleo.runState(S)).toMatchObject({ runId: null, errorMessage: expect.stringMatching(banner) });
    expect(m.deps.sesionCaducada).toHaveBeenCalledTimes(caducada ? 1 : 0);
    expect(m.envio.tomarDevuelto(S)).toBe(devuelto ? "hola" : undefined);
    expect(m.envio.tomarDevuelto(S)).toBeUndefined();
  });

  it("that fails after the conversation was replaced gives the text back to the replacement", async () => {
    const m = montar({
      reemplazar_conversacion_ajena: () => ({ id: "nueva" }),
      send_message: () => Promise.reject({ kind: "send_limit", message: "client_send_limit" }),
    });
    await m.envio.send("hola");
    expect(m.deps.composer.borradores).toEqual({ nueva: "hola" });
    expect(m.nucleo.runState("nueva").errorMessage).toMatch(/límites/);
    expect(m.nucleo.runState(S).errorMessage).toBeNull();
  });

  it("too long or without a conversation fails before anything is asked of the agent", async () => {
    const m = montar();
    await m.envio.send("x".repeat(MAX_TEXTO + 1));
    m.nucleo.poner({ activeSessionId: null });
    await m.envio.send("hola");
    expect(m.puente.llamadas).toEqual([]);
    expect(m.deps.avisar).toHaveBeenCalledTimes(2);
  });

  it("a visual view's request marks the conversation as waiting for it until it arrives", async () => {
    const m = montar();
    await m.envio.send({ texto: "haz un gráfico", mostrar: "Gráfico", visual: true });
    expect(m.nucleo.estado.esperandoVista).toEqual([S]);
    expect(m.locales[0][1]).toMatchObject({ content: "Gráfico", enviado: "haz un gráfico" });
    m.envio.vistaRecibida(S);
    expect(m.nucleo.estado.esperandoVista).toEqual([]);
    expect(S in m.nucleo.estado.runStates).toBe(false);
  });
});
