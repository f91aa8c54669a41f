// Approvals alone: what is answered without asking, and what an answer from a card leaves behind.
import { describe, expect, it, vi } from "vitest";
import type { EventoTurno } from "../events";
import { RUN_IDLE, type PendingApproval } from "../types";
import { Aprobaciones } from "./approvals";
import { nucleoDePrueba } from "../__tests__/partsKit";
import { instalarPuenteChat, vaciar } from "../__tests__/chatBridge";

const S = "s1";
type Peticion = Extract<EventoTurno, { type: "approval.request" }>;
const peticion = (o: Partial<Peticion> = {}): Peticion => ({
  type: "approval.request",
  runId: "g1",
  requestId: "q1",
  choices: ["once", "session", "deny"],
  command: "ls",
  patternKeys: ["ls", "cat"],
  ...o,
});
const tarjeta = (requestId = "q1"): PendingApproval => ({ runId: "g1", requestId, choices: ["once", "session", "deny"], command: "ls", patternKeys: ["ls", "cat"] });

function montar(resolver: () => unknown = () => null) {
  const puente = instalarPuenteChat({ resolve_approval: resolver });
  const { nucleo, deps } = nucleoDePrueba();
  nucleo.poner({ activeSessionId: S });
  const enviados: string[] = [];
  const aprobaciones = new Aprobaciones({ nucleo, enviar: (t) => enviados.push(t) });
  const conTarjetas = (...ids: string[]) => nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, runId: "r1", awaitingApprovals: ids.map(tarjeta) }));
  const tarjetas = () => nucleo.runState(S).awaitingApprovals.map((a) => a.requestId);
  return { puente, nucleo, deps, enviados, aprobaciones, conTarjetas, tarjetas };
}

describe("an answer without asking", () => {
  // The keys allowed for the session before the request, and the request.
  it.each<[string, string[] | null, Partial<Peticion>, boolean]>([
    ["every key allowed", ["ls", "cat", "rm"], {}, true],
    ["one key not allowed", ["ls"], {}, false],
    ["nothing allowed in this conversation", null, {}, false],
    ["a request that offers no session answer", ["ls", "cat"], { choices: ["once", "deny"] }, false],
    ["a request without keys", ["ls", "cat"], { patternKeys: [] }, false],
  ])("%s", async (_, permitidas, cambio, responde) => {
    const m = montar();
    if (permitidas) {
      await m.aprobaciones.responderAprobacion(S, { ...tarjeta("q0"), patternKeys: permitidas }, "session");
      m.puente.llamadas.length = 0;
    }
    expect(m.aprobaciones.respuestaAutomatica(S, peticion(cambio))).toBe(responde);
    expect(m.puente.de("resolve_approval")).toEqual(responde ? [{ runId: "g1", requestId: "q1", choice: "session" }] : []);
  });

  it.each<[string, string | null, string[], string[]]>([
    ["shows the card to the turn that runs", "r1", [], ["q1"]],
    ["shows it once, when the turn already shows it", "r1", ["q1"], ["q1"]],
    ["draws nothing once the turn has ended", null, [], []],
  ])("that fails %s", async (_, runId, antes, despues) => {
    const m = montar();
    await m.aprobaciones.responderAprobacion(S, tarjeta("q0"), "session");
    m.puente.manejadores.resolve_approval = () => Promise.reject(new Error("sin agente"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    m.nucleo.cambiarRun(S, () => ({ ...RUN_IDLE, runId, awaitingApprovals: antes.map(tarjeta) }));
    expect(m.aprobaciones.respuestaAutomatica(S, peticion())).toBe(true);
    await vaciar();
    expect(m.tarjetas()).toEqual(despues);
  });
});

describe("an answer from a card", () => {
  // The choice and reason, then: keys allowed in the conversation, texts sent, a nod.
  it.each<[string, string, string | undefined, string[], string[], boolean]>([
    ["once", "once", undefined, [], [], true],
    ["for the session", "session", undefined, ["ls", "cat"], [], true],
    ["deny with a reason", "deny", "  es peligroso ", [], ["No te he dado permiso para eso. Motivo: es peligroso"], false],
    ["deny with a blank reason", "deny", "   ", [], [], false],
  ])("%s", async (_, eleccion, motivo, permitidas, enviados, asiente) => {
    const m = montar();
    m.conTarjetas("q1", "q2");
    expect(await m.aprobaciones.responderAprobacion(S, tarjeta("q1"), eleccion, motivo)).toBe(true);
    expect(m.puente.de("resolve_approval")).toEqual([{ runId: "g1", requestId: "q1", choice: eleccion }]);
    expect(m.tarjetas()).toEqual(["q2"]);
    expect([...m.aprobaciones.permitidosEn(S)]).toEqual(permitidas);
    expect(m.enviados).toEqual(enviados);
    expect(m.deps.reaccionar.mock.calls.length > 0).toBe(asiente);
  });

  it("for the session, allows the keys in the conversation shown, where the user gave them", async () => {
    const m = montar();
    m.nucleo.poner({ activeSessionId: "otra" });
    await m.aprobaciones.responderAprobacion(S, tarjeta(), "session");
    expect([...m.aprobaciones.permitidosEn("otra")]).toEqual(["ls", "cat"]);
    expect(m.aprobaciones.permitidosEn(S).size).toBe(0);
  });

  it("that fails keeps the card and says so; forgetting the user forgets what was allowed", async () => {
    const m = montar(() => Promise.reject(new Error("sin agente")));
    m.conTarjetas("q1");
    expect(await m.aprobaciones.responderAprobacion(S, tarjeta(), "session")).toBe(false);
    expect(m.tarjetas()).toEqual(["q1"]);
    expect(m.deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "No se pudo resolver la aprobación" }));
    expect(m.aprobaciones.permitidosEn(S).size).toBe(0);

    m.puente.manejadores.resolve_approval = () => null;
    await m.aprobaciones.responderAprobacion(S, tarjeta(), "session");
    m.aprobaciones.olvidar();
    expect(m.aprobaciones.respuestaAutomatica(S, peticion())).toBe(false);
  });
});
