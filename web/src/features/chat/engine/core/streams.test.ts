// The streams alone: one listener per conversation, in place before a run is started, released
// a moment after a turn, and gone with the screen.
import { usarRelojDePrueba } from "../__tests__/partsKit";
import { describe, expect, it, vi } from "vitest";
import { MS_LIBERAR } from "./state";
import { Suscripciones } from "./streams";
import { instalarPuenteChat, type PuenteChat } from "../__tests__/chatBridge";

const S = "s1";
const canal = (s = S) => `chat:stream:${s}`;
const reloj = usarRelojDePrueba();

function montar(o: { altaLenta?: boolean } = {}) {
  const puente: PuenteChat = instalarPuenteChat({}, o);
  const oidos: [string, unknown][] = [];
  const suscripciones = new Suscripciones({ alEvento: (s, p, oyente) => !oyente.cancelado && oidos.push([s, p]) });
  return { puente, oidos, suscripciones };
}

describe("a conversation's listener", () => {
  it("is one however often it is asked for, and in place once the host has taken it", async () => {
    const m = montar({ altaLenta: true });
    const listo = m.suscripciones.subscribe_session_stream(S);
    void m.suscripciones.subscribe_session_stream(S);
    expect(m.puente.oyentes(canal())).toBe(0);
    await listo;
    expect(m.puente.oyentes(canal())).toBe(1);
    m.puente.emitir(canal(), { event: { type: "done" }, runId: "r" });
    expect(m.oidos).toEqual([[S, { event: { type: "done" }, runId: "r" }]]);
  });

  // What happens to the release a finished turn asked for.
  it.each<[string, (m: ReturnType<typeof montar>) => void, number]>([
    ["goes once the release's pause is over", () => {}, 0],
    ["stays when the conversation is followed again meanwhile", (m) => void m.suscripciones.subscribe_session_stream(S), 1],
    ["goes at once when released outright", (m) => m.suscripciones.liberarOyente(S), 0],
  ])("%s", async (_, entretanto, quedan) => {
    const m = montar();
    await m.suscripciones.subscribe_session_stream(S);
    m.suscripciones.programarLiberacion(S);
    reloj().avanzar(MS_LIBERAR - 1);
    expect(m.puente.oyentes(canal())).toBe(1);
    entretanto(m);
    reloj().avanzar(1);
    expect(m.puente.oyentes(canal())).toBe(quedan);
    expect(m.suscripciones.tieneOyente(S)).toBe(quedan === 1);
  });

  it("released before the host took it, it is removed as soon as the host answers", async () => {
    const m = montar({ altaLenta: true });
    const listo = m.suscripciones.subscribe_session_stream(S);
    m.suscripciones.liberarOyente(S);
    await listo;
    expect(m.puente.oyentes(canal())).toBe(0);
  });

  it("that could not be set up is forgotten, so the next ask tries again", async () => {
    const m = montar();
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    const listen = window.__KAV_IPC__!.listen;
    window.__KAV_IPC__!.listen = () => Promise.reject(new Error("sin host"));
    await m.suscripciones.subscribe_session_stream(S);
    expect(m.suscripciones.tieneOyente(S)).toBe(false);
    expect(aviso).toHaveBeenCalled();
    window.__KAV_IPC__!.listen = listen;
    await m.suscripciones.subscribe_session_stream(S);
    expect(m.puente.oyentes(canal())).toBe(1);
  });

  it("closing the screen ends every listener and pending release; what was heard stays until the user changes", async () => {
    const m = montar();
    await m.suscripciones.subscribe_session_stream("a");
    await m.suscripciones.subscribe_session_stream("b");
    m.suscripciones.programarLiberacion("a");
    m.suscripciones.oido("a");
    m.suscripciones.unirseTarde("b");
    m.suscripciones.desmontar();
    expect([m.puente.oyentes(canal("a")), m.puente.oyentes(canal("b")), reloj().enEspera]).toEqual([0, 0, 0]);
    expect(m.suscripciones.ultimaActividad("a")).toBe(reloj().ahora());
    expect(m.suscripciones.unidoTarde("b")).toBe(true);
    m.suscripciones.olvidar();
    expect(m.suscripciones.ultimaActividad("a")).toBeUndefined();
    expect(m.suscripciones.unidoTarde("b")).toBe(false);
  });
});
