// Held texts alone: when a text held while the agent was away, or queued behind a turn, is sent,
// when it is dropped, and what is kept for the user across restarts.
import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { RUN_IDLE, type Message } from "../types";
import type { EstadoRuntime } from "./state";
import { Esperas } from "./heldTexts";
import { nucleoDePrueba, usuario } from "../__tests__/partsKit";
import { vaciar } from "../__tests__/chatBridge";

const S = "s1";
const ALCANZABLE: EstadoRuntime = { leido: true, alcanzable: true, mensaje: null };

function montar({ consultas = null as QueryClient | null } = {}) {
  const { nucleo, deps } = nucleoDePrueba({ consultas });
  const entregados = new Map<string, Message[]>([[S, []]]);
  const enviados: string[] = [];
  const esperas = new Esperas({ nucleo, lista: { entregadosDe: (s) => entregados.get(s) ?? null }, enviar: (t) => enviados.push(t) });
  nucleo.poner({ activeSessionId: S, runtime: ALCANZABLE });
  const comprobar = () => esperas.comprobarEnviosPendientes();
  const sonidos = () => deps.sonido.mock.calls.map((x) => x[0]);
  return { nucleo, deps, entregados, enviados, esperas, comprobar, sonidos };
}

describe("a text held while the agent was away", () => {
  // What stands when the check runs; then whether the text goes, stays held, or is dropped.
  it.each<[string, (m: ReturnType<typeof montar>) => void, "enviado" | "retenido" | "descartado"]>([
    ["the agent answers and the conversation's list is in", () => {}, "enviado"],
    ["the agent is still away", (m) => m.nucleo.poner({ runtime: { ...ALCANZABLE, alcanzable: false } }), "retenido"],
    ["no status of the agent was read yet", (m) => m.nucleo.poner({ runtime: { leido: false, alcanzable: false, mensaje: null } }), "retenido"],
    ["the conversation's list was not delivered yet", (m) => m.entregados.delete(S), "retenido"],
    ["a turn runs in it", (m) => m.nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, runId: "r1" })), "retenido"],
    ["another conversation is shown", (m) => m.nucleo.poner({ activeSessionId: "s2" }), "retenido"],
    ["the list ends with that very question", (m) => m.entregados.set(S, [usuario("u1", "  hola otra vez ")]), "descartado"],
  ])("when %s", (_, situacion, destino) => {
    const m = montar();
    m.esperas.ponerSinRed(S, "hola otra vez");
    situacion(m);
    m.comprobar();
    expect(m.enviados).toEqual(destino === "enviado" ? ["hola otra vez"] : []);
    expect(m.nucleo.estado.sinRed[S]).toBe(destino === "retenido" ? "hola otra vez" : undefined);
    expect(m.sonidos()).toEqual(destino === "enviado" ? ["send"] : []);
  });

  it("held again word for word goes no second time until a check finds it gone", () => {
    const m = montar();
    m.esperas.ponerSinRed(S, "una vez");
    m.comprobar();
    m.esperas.ponerSinRed(S, "una vez");
    m.comprobar();
    expect(m.enviados).toEqual(["una vez"]);
    m.esperas.ponerSinRed(S, null);
    m.comprobar();
    m.esperas.ponerSinRed(S, "una vez");
    m.comprobar();
    expect(m.enviados).toEqual(["una vez", "una vez"]);
  });

  it("back from an outage, waits for the conversation list to be read anew", async () => {
    const consultas = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    let responder: (l: unknown[]) => void = () => {};
    consultas.setQueryDefaults(["sessions"], { queryFn: () => new Promise<unknown[]>((ok) => (responder = ok)) });
    consultas.setQueryData(["sessions"], []);
    const m = montar({ consultas });
    m.esperas.ponerSinRed(S, "pendiente");
    m.esperas.agenteDeVuelta();
    m.comprobar();
    // The page's own writes to the list are no read from the agent.
    consultas.setQueryData(["sessions"], [{ id: S }]);
    await vaciar();
    expect(m.enviados).toEqual([]);
    responder([{ id: S }]);
    await vaciar();
    expect(m.enviados).toEqual(["pendiente"]);
  });

  it("back from an outage with no conversation list on the page, waits for nothing", () => {
    const m = montar({ consultas: new QueryClient() });
    m.esperas.ponerSinRed(S, "pendiente");
    m.esperas.agenteDeVuelta();
    m.comprobar();
    expect(m.enviados).toEqual(["pendiente"]);
  });

  it("is kept per user across restarts, and never written while no user is known", () => {
    const m = montar();
    m.esperas.ponerSinRed(S, "sin usuario");
    expect(localStorage.length).toBe(0);
    m.esperas.cargarSinRed("ana");
    expect(m.nucleo.estado.sinRed).toEqual({});
    m.esperas.ponerSinRed(S, "de ana");
    m.esperas.ponerSinRed("s2", "   ");
    localStorage.setItem("kav_pendiente:luis:s3", "de luis");
    // A page started later reads back each user's own.
    const despues = montar();
    despues.esperas.cargarSinRed("ana");
    expect(despues.nucleo.estado.sinRed).toEqual({ s1: "de ana" });
    despues.esperas.cargarSinRed("luis");
    expect(despues.nucleo.estado.sinRed).toEqual({ s3: "de luis" });
    m.esperas.ponerSinRed(S, null);
    expect(localStorage.getItem("kav_pendiente:ana:s1")).toBeNull();
  });
});

describe("a text queued behind a turn", () => {
  it("goes once the turn has ended, after a held text of the same conversation", () => {
    const m = montar();
    m.nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, runId: "r1" }));
    m.esperas.anadirACola(S, "uno");
    m.esperas.anadirACola(S, "dos");
    m.comprobar();
    expect(m.enviados).toEqual([]);
    m.nucleo.cambiarRun(S, () => null);
    m.esperas.ponerSinRed(S, "retenido");
    m.comprobar();
    m.comprobar();
    expect(m.enviados).toEqual(["retenido", "uno\n\ndos"]);
    expect(m.nucleo.estado.colas).toEqual({});
  });

  it.each<["cola" | "sinRed"]>([["cola"], ["sinRed"]])("cancelled (%s), goes back into the field after what was typed", (cual) => {
    const m = montar();
    m.deps.composer.texto = "escrito";
    if (cual === "cola") m.esperas.ponerCola(S, "en espera");
    else m.esperas.ponerSinRed(S, "en espera");
    m.esperas.cancelarEspera(S, cual);
    m.esperas.cancelarEspera(S, cual);
    expect(m.deps.composer.texto).toBe("escrito\n\nen espera");
    expect([m.nucleo.estado.colas, m.nucleo.estado.sinRed]).toEqual([{}, {}]);
    expect(m.sonidos()).toEqual(["cancel"]);
  });
});
