import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MotorChat, textoDeError, type AdaptadorComposer } from "../core";
import { fijarReloj, RelojManual } from "../clock";
import { ERROR_SIN_RESPUESTA, type Message } from "../types";
import type { AdjuntoPendiente } from "../sending";
import { sinDevuelto } from "../../composer/text";
import { instalarPuenteChat, vaciar, type ManejadorChat, type PuenteChat } from "./chatBridge";

const S = "s1";
const canal = (s = S) => `chat:stream:${s}`;

let reloj: RelojManual;
let puente: PuenteChat;
let motor: MotorChat;
let consultas: QueryClient;
type Espia = ReturnType<typeof vi.fn<(...a: any[]) => void>>;
let deps: { sonido: Espia; avisar: Espia; reaccionar: Espia };
let composer: AdaptadorComposer & { texto: string | null; adjuntos: AdjuntoPendiente[]; borradores: Record<string, string> };

function comandosBase(): Record<string, ManejadorChat> {
  return {
    reemplazar_conversacion_ajena: () => null,
    send_message: () => null,
    stop_stream: () => true,
    resolve_approval: () => null,
    steer_stream: () => true,
    upload_attachment: (a) => `/opt/data/work/inbox/${a.file.name}`,
    streams_en_marcha: () => [],
    reanudar_runs: () => [],
  };
}

function montar(extra: Record<string, ManejadorChat> = {}, o: { altaLenta?: boolean } = {}) {
  puente = instalarPuenteChat({ ...comandosBase(), ...extra }, o);
  consultas = new QueryClient();
  vi.spyOn(consultas, "invalidateQueries");
  deps = { sonido: vi.fn<(...a: any[]) => void>(), avisar: vi.fn<(...a: any[]) => void>(), reaccionar: vi.fn<(...a: any[]) => void>() };
  composer = {
    texto: null,
    adjuntos: [],
    borradores: {},
    pendientes: () => composer.adjuntos,
    quitar: (ids) => (composer.adjuntos = composer.adjuntos.filter((a) => !ids.includes(a.id))),
    ponerTexto: (t) => (composer.texto = t),
    anadirTexto: (t) => (composer.texto = composer.texto?.trim() ? `${composer.texto.trimEnd()}\n\n${t}` : t),
    limpiarBorradorExterno: () => {},
    guardarBorrador: (s, t) => (composer.borradores[s] = t),
    retirarTexto: (t) => (composer.texto = sinDevuelto(composer.texto ?? "", t)),
    aceptaAdjunto: () => true,
  };
  motor = new MotorChat({ ...deps, consultas, composer });
  motor.fijarSesionActiva(S);
}

const emitir = (event: unknown, runId = "run-1", s = S) => puente.emitir(canal(s), { event, runId });
const run = (s = S) => motor.runState(s);
const sonidos = () => deps.sonido.mock.calls.map((c) => c[0]);
const invalidadas = () => (consultas.invalidateQueries as any).mock.calls.map((c: any[]) => JSON.stringify(c[0].queryKey));

beforeEach(() => {
  reloj = new RelojManual();
  fijarReloj(reloj);
});
afterEach(() => {
  motor?.desmontar();
  fijarReloj(null);
});

describe("no early event of a run is lost", () => {
  it("the listener is in place before send_message, even when the host registers it late", async () => {
    montar(
      {
        send_message: (_a, p) => {
          // The native side may emit before the command has even answered.
          p.emitir(canal(), { event: { type: "assistant.delta", delta: "Hola" }, runId: "run-1" });
          return null;
        },
      },
      { altaLenta: true },
    );
    await motor.send("¿Qué tal?");
    expect(puente.de("send_message")).toHaveLength(1);
    expect(run()).toMatchObject({ runId: "run-1", text: "Hola" });
  });
});

describe("the deltas of one frame reach the screen as one change", () => {
  // A frame scheduler the test runs by hand, and every text the store held, in order.
  function montarConFotogramas() {
    montar();
    const pedidos: Array<() => void> = [];
    motor.configurar({ antesDelFotograma: (fn) => pedidos.push(fn) });
    const escritos: string[] = [];
    motor.almacen.subscribe((e, a) => {
      if (e.runStates !== a.runStates) escritos.push(e.runStates[S]?.text ?? "");
    });
    return { pedidos, escritos, dibujar: () => pedidos.splice(0).forEach((f) => f()) };
  }

  it("merges the deltas between two frames into one write, while the engine reads them at once", async () => {
    const f = montarConFotogramas();
    await motor.send("Cuenta");
    f.escritos.length = 0;
    emitir({ type: "assistant.delta", delta: "Uno, " });
    emitir({ type: "assistant.delta", delta: "dos, " });
    emitir({ type: "assistant.delta", delta: "tres" });
    expect(run()).toMatchObject({ runId: "run-1", text: "Uno, dos, tres" });
    expect(f.escritos).toEqual([]);
    expect(f.pedidos).toHaveLength(1);
    f.dibujar();
    emitir({ type: "assistant.delta", delta: "." });
    f.dibujar();
    expect(f.escritos).toEqual(["Uno, dos, tres", "Uno, dos, tres."]);
    expect(motor.estado.runStates[S]).toBe(run());
  });

  // What follows deltas still waiting for their frame; that frame, drawn late, must not bring
  // back the state they left.
  it.each<[string, () => Promise<void> | void, (r: ReturnType<typeof run>) => void]>([
    [
      "a tool call",
      () => emitir({ type: "tool.started", tool_name: "read_file", tool_call_id: "c1", input: { path: "a.pdf" } }),
      (r) => expect(r).toMatchObject({ runId: "run-1", text: "Hola, Ana", currentActivity: { type: "file" } }),
    ],
    [
      "the end of the stream",
      () => emitir({ type: "stream.end" }),
      (r) => expect(r).toMatchObject({ runId: null, text: "" }),
    ],
    ["a stop", () => motor.stop(), (r) => expect(r).toMatchObject({ runId: null, cancelled: true, text: "" })],
    ["a sign-out", () => motor.vaciar(), (r) => expect(r).toMatchObject({ runId: null, text: "" })],
  ])("%s writes the waiting text first and keeps its own state", async (_, despues, comprobar) => {
    const f = montarConFotogramas();
    await motor.send("Saluda");
    emitir({ type: "assistant.delta", delta: "Hola, " });
    emitir({ type: "assistant.delta", delta: "Ana" });
    await despues();
    comprobar(run());
    f.dibujar();
    comprobar(run());
    expect(motor.estado.runStates[S] ?? run()).toEqual(run());
  });

  it("a run cancelled before the frame keeps every delta in its bubble", async () => {
    montarConFotogramas();
    await motor.send("Sin final");
    emitir({ type: "assistant.delta", delta: "Todo " });
    emitir({ type: "assistant.delta", delta: "llega" });
    emitir({ type: "run.cancelled" });
    expect(motor.estado.mensajes.filter((m) => m.role === "assistant").map((m) => m.content)).toEqual(["Todo llega"]);
  });
});

describe("a whole turn", () => {
  it("goes from pending to streaming to one final bubble, and later ends are ignored", async () => {
    montar();
    await motor.send("Dime algo");
    expect(run()).toMatchObject({ runId: "pending", lastSentText: "Dime algo" });
    expect(motor.estado.mensajes.map((m) => [m.role, m.content])).toEqual([["user", "Dime algo"]]);
    const enviado = puente.de("send_message")[0];
    expect(enviado).toMatchObject({ sessionId: S, message: "Dime algo", attachments: null, loadedSkillIds: null, settings: null });
    expect(enviado.avisos).toEqual({ titulo: "Kav·", cuerpo: "Ya tengo tu respuesta", cuerpo_error: "No he podido terminar" });

    emitir({ type: "tool.started", tool_name: "read_file", tool_call_id: "c1", input: { path: "work/informe.pdf" } });
    expect(run()).toMatchObject({ runId: "run-1", currentActivity: { label: "Consultando informe.pdf", type: "file" } });
    emitir({ type: "tool.completed", tool_name: "read_file", tool_call_id: "c1" });
    expect(run().currentActivity).toBeNull();
    expect(run().pasos[0]).toMatchObject({ hecho: true });
    emitir({ type: "assistant.delta", delta: "Hola, " });
    emitir({ type: "assistant.delta", delta: "Ana" });
    emitir({ type: "assistant.delta", delta: "!" }, "run-otro");
    expect(run().text).toBe("Hola, Ana");

    emitir({ type: "assistant.completed", content: "Hola, Ana!" });
    emitir({ type: "run.completed", run_id: "g1" });
    emitir({ type: "done" });
    emitir({ type: "stream.end" });

    const finales = motor.estado.mensajes.filter((m) => m.role === "assistant");
    expect(finales).toEqual([expect.objectContaining({ id: "run-1-final", content: "Hola, Ana!" })]);
    expect(run()).toMatchObject({ runId: null, text: "" });
    expect(sonidos().filter((x) => x === "turnoTerminado")).toHaveLength(1);
    expect(invalidadas()).toEqual(expect.arrayContaining(['["sessions"]', `["messages","${S}"]`]));
    expect(motor.estado.recienTerminado).toBe(true);

    expect(puente.oyentes(canal())).toBe(1);
    reloj.avanzar(499);
    expect(puente.oyentes(canal())).toBe(1);
    reloj.avanzar(1);
    expect(puente.oyentes(canal())).toBe(0);
    reloj.avanzar(4500);
    expect(motor.estado.recienTerminado).toBe(false);
  });

  it("a failed run keeps its error, adds no bubble, plays no finish sound and keeps listening", async () => {
    montar();
    await motor.send("Hazlo");
    emitir({ type: "error", message: "gateway is not reachable: error sending request" });
    emitir({ type: "done" });
    emitir({ type: "stream.end" });
    expect(run()).toMatchObject({ runId: null, errorMessage: "gateway is not reachable: error sending request" });
    expect(textoDeError(run().errorMessage!)).toContain("KV-C1W7");
    expect(motor.estado.mensajes.filter((m) => m.role === "assistant")).toEqual([]);
    expect(sonidos()).not.toContain("turnoTerminado");
    expect(sonidos()).toContain("error");
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "error", title: "Kav no pudo responder" }));
    reloj.avanzar(10_000);
    expect(puente.oyentes(canal())).toBe(1);
  });

  it("a stop ends the turn at once; the text written stays as a stopped reply; the native cancel that follows changes nothing", async () => {
    montar();
    await motor.send("Larga");
    emitir({ type: "assistant.delta", delta: "Empie" });
    await motor.stop();
    expect(run()).toMatchObject({ runId: null, cancelled: true, text: "", currentActivity: null });
    expect(puente.de("stop_stream")).toEqual([{ sessionId: S }]);
    const respuestas = () => motor.estado.mensajes.filter((m) => m.role === "assistant");
    expect(respuestas()).toMatchObject([{ content: "Empie", detenida: true }]);
    // The title the agent may give the conversation is read at the stop, not at the next turn.
    expect(invalidadas()).toContain(`["sessions"]`);
    emitir({ type: "run.cancelled" });
    emitir({ type: "stream.end" });
    expect(run()).toMatchObject({ cancelled: true, text: "" });
    expect(respuestas()).toHaveLength(1);
  });

  describe("a stopped reply the agent does not store", () => {
    const guardados = [
      { id: "u1", role: "user", content: "Escribe mucho", created_at: "" },
      { id: "u2", role: "user", content: "Otra cosa", created_at: "" },
      { id: "a2", role: "assistant", content: "Vale", created_at: "" },
    ];
    async function detenerYSeguir() {
      montar();
      await motor.send("Escribe mucho");
      emitir({ type: "assistant.delta", delta: "Había una vez" });
      await motor.stop();
      await motor.send("Otra cosa");
      emitir({ type: "assistant.completed", content: "Vale" }, "run-2");
    }
    const contenidos = () => motor.estado.mensajes.map((m) => m.content);

    it("stays after the message it answered through the next turn's lists, however many and late", async () => {
      await detenerYSeguir();
      for (let i = 0; i < 10; i++) {
        reloj.avanzar(10_000);
        motor.mezclarMensajes(S, guardados);
      }
      expect(contenidos()).toEqual(["Escribe mucho", "Había una vez", "Otra cosa", "Vale"]);
      expect(motor.estado.mensajes[1].detenida).toBe(true);
    });

    it("is not taken for the next turn's reply that starts with the same words", async () => {
      montar();
      await motor.send("Escribe mucho");
      emitir({ type: "assistant.delta", delta: "Hola, soy" });
      await motor.stop();
      motor.mezclarMensajes(S, guardados.slice(0, 1));
      await motor.send("Otra cosa");
      emitir({ type: "assistant.completed", content: "Hola, soy el agente. Vale" }, "run-2");
      for (let i = 0; i < 3; i++) {
        reloj.avanzar(10_000);
        motor.mezclarMensajes(S, [...guardados.slice(0, 2), { id: "a2", role: "assistant", content: "Hola, soy el agente. Vale", created_at: "" }]);
      }
      expect(contenidos()).toEqual(["Escribe mucho", "Hola, soy", "Otra cosa", "Hola, soy el agente. Vale"]);
    });

    it("every one of many stopped turns stays while the conversation is open", async () => {
      montar();
      const guardadas: Message[] = [];
      for (let i = 1; i <= 15; i++) {
        await motor.send(`Pregunta ${i}`);
        emitir({ type: "assistant.delta", delta: `A medias ${i}` }, `run-${i}`);
        await motor.stop();
        guardadas.push({ id: `u${i}`, role: "user", content: `Pregunta ${i}`, created_at: "" });
        motor.mezclarMensajes(S, [...guardadas]);
      }
      expect(contenidos().filter((c) => c.startsWith("A medias"))).toHaveLength(15);
      expect(contenidos().slice(0, 4)).toEqual(["Pregunta 1", "A medias 1", "Pregunta 2", "A medias 2"]);
    });

    it("stays in its place in a long conversation the agent pages, never after the newest turn", async () => {
      // Every tenth turn stopped and never stored; the list delivered is the newest 20 messages.
      montar();
      const guardadas: Message[] = [];
      const entregar = () => motor.mezclarMensajes(S, guardadas.slice(-20));
      for (let t = 1; t <= 35; t++) {
        await motor.send(`Turno ${t}`);
        emitir({ type: "assistant.delta", delta: `A medias ${t}` }, `run-${t}`);
        if (t % 10 === 0) await motor.stop();
        else {
          emitir({ type: "assistant.completed", content: `Respuesta ${t}` }, `run-${t}`);
          emitir({ type: "stream.end" }, `run-${t}`);
          entregar();
          guardadas.push(
            { id: `u${t}`, role: "user", content: `Turno ${t}`, created_at: "" },
            { id: `a${t}`, role: "assistant", content: `Respuesta ${t}`, created_at: "" },
          );
        }
        entregar();
        reloj.avanzar(5_000);
        entregar();
      }
      // Those whose next turn is still in the page stand before it; the older ones before the
      // page, in their order, each marked with the message it goes before among older pages.
      const c = contenidos();
      expect(c.slice(0, 4)).toEqual(["Turno 10", "A medias 10", "Turno 20", "A medias 20"]);
      expect(c.slice(c.indexOf("Turno 29"), c.indexOf("Turno 31"))).toEqual(["Turno 29", "Respuesta 29", "Turno 30", "A medias 30"]);
      expect(c.slice(-2)).toEqual(["Turno 35", "Respuesta 35"]);
      expect(motor.estado.mensajes.slice(0, 4).map((m) => m.antesDe)).toEqual(["u11", "u11", "u21", "u21"]);
    });

    it("keeps the message it answered too when the agent stored nothing of the stopped turn", async () => {
      await detenerYSeguir();
      for (let i = 0; i < 10; i++) {
        reloj.avanzar(10_000);
        motor.mezclarMensajes(S, guardados.slice(1));
      }
      expect(contenidos()).toEqual(["Escribe mucho", "Había una vez", "Otra cosa", "Vale"]);
    });

    it("gives way to the agent's stored copy, or goes when the user leaves the conversation", async () => {
      await detenerYSeguir();
      motor.mezclarMensajes(S, [guardados[0], { id: "a1", role: "assistant", content: "Había una vez un rey", created_at: "" }, ...guardados.slice(1)]);
      expect(contenidos()).toEqual(["Escribe mucho", "Había una vez un rey", "Otra cosa", "Vale"]);

      await detenerYSeguir();
      motor.mezclarMensajes(S, guardados);
      motor.fijarSesionActiva("s2");
      motor.fijarSesionActiva(S);
      motor.mezclarMensajes(S, guardados);
      expect(contenidos()).toEqual(["Escribe mucho", "Otra cosa", "Vale"]);
    });
  });

  it("a turn that ends without a word says so after 3 s, unless a reply was fetched meanwhile", async () => {
    montar();
    await motor.send("¿Hola?");
    emitir({ type: "stream.end" });
    reloj.avanzar(2999);
    expect(run().errorMessage).toBeNull();
    reloj.avanzar(1);
    expect(run().errorMessage).toBe(ERROR_SIN_RESPUESTA);
    expect(textoDeError(ERROR_SIN_RESPUESTA)).toBe("Kav no llegó a responder a esto. Vuelve a intentarlo.");

    await motor.send("Otra");
    emitir({ type: "done" }, "run-2");
    const guardados: Message[] = [{ id: "m9", role: "assistant", content: "Aquí estoy", created_at: "" }];
    motor.mezclarMensajes(S, guardados);
    reloj.avanzar(3000);
    expect(run().errorMessage).toBeNull();
  });

  it("a 41st finished run forgets the oldest, whose late events then face the other rules only", async () => {
    montar();
    for (let i = 1; i <= 41; i++) {
      await motor.send(`t${i}`);
      emitir({ type: "assistant.completed", content: `r${i}` }, `run-${i}`);
    }
    await motor.send("otra");
    emitir({ type: "assistant.delta", delta: "tarde" }, "run-2");
    expect(run().runId).toBe("pending");
    emitir({ type: "assistant.delta", delta: "viejo" }, "run-1");
    expect(run()).toMatchObject({ runId: "run-1", text: "viejo" });
  });

  it("ending a turn of a conversation that is not open draws nothing there, refreshes and releases it, and its reply is there on return", async () => {
    montar();
    await motor.send("En segundo plano");
    emitir({ type: "assistant.delta", delta: "Listo" });
    motor.fijarSesionActiva("s2");
    emitir({ type: "stream.end" });
    expect(motor.estado.mensajes).toEqual([]);
    expect(invalidadas()).toContain(`["messages","${S}"]`);
    reloj.avanzar(500);
    expect(puente.oyentes(canal())).toBe(0);
    // Back before the agent stored the turn: the reply that ended meanwhile is shown.
    motor.fijarSesionActiva(S);
    expect(motor.estado.mensajes.map((m) => [m.role, m.content])).toEqual([["user", "En segundo plano"], ["assistant", "Listo"]]);
  });

  // A steer reported pending is sent again only when the turn ends with it unread; the turns
  // the agent gets are the first send plus that one.
  it.each<[string, unknown[], string[]]>([
    [
      "reported mid-run and taken at the next step",
      [{ type: "assistant.delta", delta: "Uno " }, { type: "steer.pending", text: "más corto" }, { type: "assistant.delta", delta: "dos" }, { type: "assistant.completed", content: "Uno dos" }],
      ["Uno"],
    ],
    [
      "reported with the run's end",
      [{ type: "assistant.delta", delta: "Uno" }, { type: "steer.pending", text: "más corto" }, { type: "assistant.completed", content: "Uno" }, { type: "done" }, { type: "stream.end" }],
      ["Uno", "más corto"],
    ],
    [
      "reported twice mid-run, the second time with the end",
      [{ type: "steer.pending", text: "más corto" }, { type: "tool.started", tool_name: "ls", tool_call_id: "c" }, { type: "steer.pending", text: "más corto" }, { type: "assistant.completed", content: "x" }],
      ["Uno", "más corto"],
    ],
    ["reported with a failed run", [{ type: "steer.pending", text: "más corto" }, { type: "error", message: "boom" }, { type: "done" }], ["Uno", "más corto"]],
    ["of an earlier, finished run", [{ type: "assistant.completed", content: "x" }, { type: "steer.pending", text: "tarde" }], ["Uno"]],
  ])("a steer %s", async (_que, eventos, enviados) => {
    montar();
    await motor.send("Uno");
    for (const ev of eventos) emitir(ev);
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(enviados);
    const avisado = deps.avisar.mock.calls.some((c) => c[0].title === "Kav terminó antes de leer tu indicación: te la envío ahora como mensaje");
    expect(avisado).toBe(enviados.length > 1);
  });

  it("a steer still unread when the user stops the turn is not sent on its own", async () => {
    montar();
    await motor.send("Uno");
    emitir({ type: "assistant.delta", delta: "Uno" });
    await motor.stop();
    emitir({ type: "steer.pending", text: "más corto" });
    emitir({ type: "run.cancelled" });
    emitir({ type: "stream.end" });
    await vaciar();
    expect(puente.de("send_message")).toHaveLength(1);
  });

  it("plans and approvals come from tool events", async () => {
    montar();
    await motor.send("Plan");
    emitir({ type: "tool.started", tool_name: "todo", tool_call_id: "p", arguments: { todos: [{ content: "Buscar datos", status: "in_progress" }] } });
    expect(run().tareas).toEqual([{ id: "0", texto: "Buscar datos", estado: "haciendo" }]);
    emitir({ type: "todo_state", todos: [{ content: "Buscar datos", status: "done" }] });
    expect(run().tareas[0].estado).toBe("hecha");
    emitir({ type: "approval.request", run_id: "g1", request_id: "q1", choices: ["once", "deny"], command: "ls", pattern_keys: ["k"] });
    emitir({ type: "approval.request", run_id: "g1", request_id: "q1", choices: ["once"], command: "ls", pattern_keys: ["k"] });
    expect(run().awaitingApprovals).toEqual([{ runId: "g1", requestId: "q1", choices: ["once"], command: "ls", patternKeys: ["k"] }]);
    emitir({ type: "approval.responded", request_id: "q1", choice: "once" });
    expect(run().awaitingApprovals).toEqual([]);
  });
});

describe("approvals for the whole conversation", () => {
  it("answers later requests automatically only when every key was allowed", async () => {
    montar();
    await motor.send("Trabaja");
    const pedir = (id: string, keys: string[], choices = ["once", "session", "deny"]) =>
      emitir({ type: "approval.request", run_id: "g1", request_id: id, choices, command: "x", pattern_keys: keys });
    pedir("q1", ["k1", "k2"]);
    const tarjeta = run().awaitingApprovals[0];
    expect(await motor.responderAprobacion(S, tarjeta, "session")).toBe(true);
    expect(run().awaitingApprovals).toEqual([]);
    expect(deps.reaccionar).toHaveBeenCalledWith("asentir");

    pedir("q2", ["k1"]);
    await vaciar();
    expect(run().awaitingApprovals).toEqual([]);
    expect(puente.de("resolve_approval").at(-1)).toEqual({ runId: "g1", requestId: "q2", choice: "session" });

    pedir("q3", ["k1", "k3"]);
    pedir("q4", []);
    pedir("q5", ["k1"], ["once", "deny"]);
    expect(run().awaitingApprovals.map((a) => a.requestId)).toEqual(["q3", "q4", "q5"]);
  });

  it("an automatic answer that fails shows the card after all", async () => {
    montar();
    await motor.send("Trabaja");
    emitir({ type: "approval.request", run_id: "g", request_id: "q1", choices: ["session"], pattern_keys: ["k"] });
    await motor.responderAprobacion(S, run().awaitingApprovals[0], "session");
    puente.manejadores.resolve_approval = () => {
      throw { kind: "gateway_unreachable", message: "x" };
    };
    emitir({ type: "approval.request", run_id: "g", request_id: "q2", choices: ["session"], pattern_keys: ["k"] });
    expect(run().awaitingApprovals).toEqual([]);
    await vaciar();
    expect(run().awaitingApprovals.map((a) => a.requestId)).toEqual(["q2"]);
  });

  it("denying with a reason sends it as a steering text; without one nothing is sent", async () => {
    montar();
    await motor.send("Trabaja");
    emitir({ type: "approval.request", run_id: "g", request_id: "q1", choices: ["deny"], pattern_keys: [] });
    emitir({ type: "approval.request", run_id: "g", request_id: "q2", choices: ["deny"], pattern_keys: [] });
    const [a, b] = run().awaitingApprovals;
    await motor.responderAprobacion(S, a, "deny", "   ");
    expect(puente.de("steer_stream")).toEqual([]);
    await motor.responderAprobacion(S, b, "deny", " es caro ");
    await vaciar();
    expect(puente.de("steer_stream")).toEqual([{ sessionId: S, text: "No te he dado permiso para eso. Motivo: es caro" }]);
  });

  it("a failed answer keeps the card and says so", async () => {
    montar({ resolve_approval: () => Promise.reject({ kind: "gateway_response", message: "409" }) });
    await motor.send("Trabaja");
    emitir({ type: "approval.request", run_id: "g", request_id: "q1", choices: ["once"], pattern_keys: [] });
    expect(await motor.responderAprobacion(S, run().awaitingApprovals[0], "once")).toBe(false);
    expect(run().awaitingApprovals).toHaveLength(1);
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ title: "No se pudo resolver la aprobación", description: "409" }));
  });
});

describe("submitting while a turn runs", () => {
  it("steers when the gateway can, and shows the steering bubble", async () => {
    montar();
    await motor.send("Uno");
    emitir({ type: "assistant.delta", delta: "…" });
    motor.submit("  más corto  ");
    await vaciar();
    expect(puente.de("steer_stream")).toEqual([{ sessionId: S, text: "  más corto  " }]);
    expect(motor.estado.mensajes.at(-1)).toMatchObject({ role: "user", content: "más corto", indicacion: true });
    expect(motor.estado.mensajes.at(-1)!.id).toMatch(/^local-indicacion-\d+-[0-9a-z]+$/);
  });

  // The agent may never store a steer: the bubble stays after the reply it was sent into, under
  // the lists of the later turns, instead of sinking to the bottom of the conversation.
  it("keeps a steer the agent never stores after its turn's reply while later turns run and end", async () => {
    montar();
    await motor.send("Uno");
    emitir({ type: "assistant.delta", delta: "Primera" });
    motor.submit("más corto");
    await vaciar();
    emitir({ type: "assistant.completed", content: "Primera respuesta" });
    emitir({ type: "done" });
    const turno1: Message[] = [
      { id: "u1", role: "user", content: "Uno", created_at: "" },
      { id: "a1", role: "assistant", content: "Primera respuesta", created_at: "" },
    ];
    motor.mezclarMensajes(S, turno1);
    await motor.send("Dos");
    emitir({ type: "assistant.delta", delta: "Seg" }, "run-2");
    const turno2: Message[] = [...turno1, { id: "u2", role: "user", content: "Dos", created_at: "" }];
    motor.mezclarMensajes(S, turno2);
    const contenidos = () => motor.estado.mensajes.map((m) => m.content);
    expect(contenidos()).toEqual(["Uno", "Primera respuesta", "más corto", "Dos"]);
    emitir({ type: "assistant.completed", content: "Segunda" }, "run-2");
    motor.mezclarMensajes(S, [...turno2, { id: "a2", role: "assistant", content: "Segunda", created_at: "" }]);
    expect(contenidos()).toEqual(["Uno", "Primera respuesta", "más corto", "Dos", "Segunda"]);
  });

  it("queues when steering is refused or not offered, joins texts, and sends them once the turn ends", async () => {
    montar({ steer_stream: () => false });
    await motor.send("Uno");
    motor.submit("dos");
    await vaciar();
    motor.configurar({ tieneCapacidad: (n) => n !== "run_steer" });
    motor.submit("tres");
    expect(motor.estado.colas[S]).toBe("dos\n\ntres");
    expect(puente.de("send_message")).toHaveLength(1);

    emitir({ type: "assistant.completed", content: "Hecho" });
    await vaciar();
    expect(motor.estado.colas[S]).toBeUndefined();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(["Uno", "dos\n\ntres"]);
  });

  it("a queued text can be taken back into the composer", async () => {
    montar();
    motor.configurar({ tieneCapacidad: () => false });
    await motor.send("Uno");
    motor.submit("dos");
    motor.cancelarEspera(S, "cola");
    expect(composer.texto).toBe("dos");
    expect(motor.estado.colas[S]).toBeUndefined();
  });

  it("refuses a joined text over 32000 characters and gives the new text back", async () => {
    montar();
    motor.configurar({ tieneCapacidad: () => false });
    await motor.send("Uno");
    motor.submit("a".repeat(31_000));
    motor.submit("b".repeat(1_000));
    expect(composer.texto).toBe("b".repeat(1_000));
    expect(motor.estado.colas[S]).toBe("a".repeat(31_000));
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ title: "El mensaje es demasiado largo" }));
  });
});

describe("offline", () => {
  // The page's conversation list, which the agent refuses while `refusa` says so (it forgot the sign-in).
  let refusa = false;
  const conLista = async () => {
    refusa = false;
    await consultas.fetchQuery({
      queryKey: ["sessions"],
      queryFn: async () => (refusa ? Promise.reject(new Error("unauthorized")) : [{ id: S }]),
      retry: false,
    });
  };

  it("holds texts, refuses attachments, and sends once the agent is back and the messages are in", async () => {
    montar();
    await conLista();
    motor.fijarRuntime({ leido: true, alcanzable: false, mensaje: "down" });
    motor.submit("primero");
    motor.submit("segundo");
    expect(motor.estado.sinRed[S]).toBe("primero\n\nsegundo");
    composer.adjuntos = [{ id: "a", name: "a.pdf", type: "application/pdf", size: 3, base64: "AAA" }];
    motor.submit("con archivo");
    expect(composer.texto).toBe("con archivo");
    expect(composer.adjuntos).toHaveLength(1);
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "warning" }));
    composer.adjuntos = [];

    refusa = true;
    motor.fijarRuntime({ leido: true, alcanzable: true, mensaje: null });
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    motor.mezclarMensajes(S, [{ id: "u1", role: "user", content: "antes", created_at: "" }]);
    await vaciar();
    // A restarted agent may have forgotten the sign-in and the conversation: the text waits until
    // the list, asked for again now, is read from the agent; through its refusal (the user is then
    // signed out and offered the text back) and a copy of the list set by the page itself.
    expect(puente.de("send_message")).toEqual([]);
    expect(consultas.getQueryState(["sessions"])?.status).toBe("error");
    consultas.setQueryData(["sessions"], [{ id: S }]);
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    expect(motor.estado.sinRed[S]).toBe("primero\n\nsegundo");
    refusa = false;
    await consultas.refetchQueries({ queryKey: ["sessions"] });
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(["primero\n\nsegundo"]);
    expect(motor.estado.sinRed[S]).toBeUndefined();
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ title: "Enviado lo que tenías pendiente" }));
  });

  it("drops a held text the server already has", async () => {
    montar();
    await conLista();
    motor.fijarRuntime({ leido: true, alcanzable: false, mensaje: null });
    motor.submit("ya llegó");
    motor.mezclarMensajes(S, [{ id: "u1", role: "user", content: "  ya llegó ", created_at: "" }]);
    motor.fijarRuntime({ leido: true, alcanzable: true, mensaje: null });
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    expect(motor.estado.sinRed[S]).toBeUndefined();
  });

  it("before any status answer the text is sent, not held", async () => {
    montar();
    motor.submit("directo");
    await vaciar();
    expect(puente.de("send_message")).toHaveLength(1);
  });
});

describe("send failures and limits", () => {
  const archivo = (n: number): AdjuntoPendiente => ({ id: `f${n}`, name: `f${n}.txt`, type: "text/plain", size: 10, base64: "QQ==" });

  it("six files fail with the limits text before any upload, keeping the text as draft", async () => {
    montar();
    composer.adjuntos = [1, 2, 3, 4, 5, 6].map(archivo);
    motor.submit("seis");
    await vaciar();
    expect(puente.de("upload_attachment")).toEqual([]);
    expect(puente.de("send_message")).toEqual([]);
    expect(composer.texto).toBe("seis");
    expect(composer.borradores[S]).toBe("seis");
    expect(run().errorMessage).toContain("Puedes adjuntar hasta 5 archivos y 20,0 MB");
    expect(run().errorMessage).toContain("f1.txt, f2.txt");
  });

  it("one refused file registration fails the whole send and keeps the files", async () => {
    montar({
      upload_attachment: (a) => {
        if (a.file.name === "f2.txt") throw { kind: "file_registration", message: "file_registration_failed" };
        return "/opt/data/work/inbox/" + a.file.name;
      },
    });
    composer.adjuntos = [archivo(1), archivo(2)];
    motor.submit("dos archivos");
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    expect(composer.adjuntos).toHaveLength(2);
    expect(run()).toMatchObject({ runId: null, errorMessage: expect.stringContaining("no se pudo asociar el archivo") });
    expect(composer.texto).toBe("dos archivos");
  });

  it("a file that did not reach the agent is named, the banner says so as written, and a retry sends the text once", async () => {
    let caido = true;
    montar({
      upload_attachment: (a) => {
        if (caido) throw { kind: "gateway_response", message: "gateway returned 502" };
        return "/opt/data/work/inbox/" + a.file.name;
      },
    });
    composer.adjuntos = [archivo(1), { id: "p", name: "foto.png", type: "image/png", size: 10, base64: "iVBO" }];
    composer.texto = "lo de antes";
    motor.submit("mira esto");
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    // Only the file that cannot travel inside the message is named; both stay.
    expect(run().errorMessage).toBe(
      "No se ha enviado el mensaje porque el agente no recibió «f1.txt». Los archivos siguen preparados; inténtalo de nuevo.",
    );
    expect(textoDeError(run().errorMessage!)).toBe(run().errorMessage);
    expect(composer.adjuntos).toHaveLength(2);
    expect(composer.texto).toBe("lo de antes\n\nmira esto");

    // Retried while the agent still takes nothing: given back once, not twice.
    motor.retry();
    await vaciar();
    expect(puente.de("send_message")).toEqual([]);
    expect(composer.texto).toBe("lo de antes\n\nmira esto");

    caido = false;
    motor.retry();
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual([expect.stringContaining("mira esto")]);
    expect(composer.texto).toBe("lo de antes");
    // An agent's own failure text is still worded for the user, not shown raw.
    expect(textoDeError("gateway returned 502")).not.toContain("gateway");
  });

  it("the turn tells which files are on their way until the agent has them", async () => {
    const esperas: Array<() => void> = [];
    montar({
      upload_attachment: (a) =>
        new Promise((ok) => esperas.push(() => ok("/opt/data/work/inbox/u_" + a.file.name))),
    });
    const grande = 20 * 1024 * 1024;
    composer.adjuntos = [{ id: "g", name: "grande.png", type: "image/png", size: grande, base64: "iVBO" }];
    motor.submit("mira");
    await vaciar();
    expect(run().currentActivity).toEqual({ type: "file", label: "Subiendo «grande.png» (20,0 MB)…" });
    expect(puente.de("send_message")).toEqual([]);
    esperas.shift()!();
    await vaciar();
    expect(run().currentActivity).toBeNull();
    expect(puente.de("send_message")).toHaveLength(1);
  });

  it("several files count up as each one arrives", async () => {
    const esperas: Array<() => void> = [];
    montar({
      upload_attachment: (a) =>
        new Promise((ok, mal) =>
          // A file the agent could not store counts as done too.
          esperas.push(() => (a.file.name === "b.png" ? mal({ kind: "io", message: "x" }) : ok("/in/" + a.file.name))),
        ),
    });
    composer.adjuntos = [
      { id: "a", name: "a.pdf", type: "application/pdf", size: 1048576, base64: "JVBE" },
      { id: "b", name: "b.png", type: "image/png", size: 1048576, base64: "iVBO" },
    ];
    motor.submit("");
    await vaciar();
    expect(run().currentActivity?.label).toBe("Subiendo archivos: 0 de 2 (2,0 MB)…");
    esperas.shift()!();
    await vaciar();
    expect(run().currentActivity?.label).toBe("Subiendo archivos: 1 de 2 (2,0 MB)…");
    esperas.shift()!();
    await vaciar();
    expect(run().currentActivity).toBeNull();
    // The image that could not be stored still goes, as data.
    expect(puente.de("send_message")).toHaveLength(1);
    expect(puente.de("send_message")[0].attachments.map((a: { path: string }) => a.path)).toEqual(["/in/a.pdf", ""]);
  });

  it("a stored file is named by its path, its content not sent again", async () => {
    montar({ upload_attachment: (a) => (a.file.name === "foto.png" ? "/opt/data/images/1_foto.png" : "/opt/data/work/inbox/u_" + a.file.name) });
    composer.adjuntos = [
      { id: "i", name: "foto.png", type: "image/png", size: 4, base64: "iVBO", preview: "data:image/png;base64,iVBO" },
      { id: "d", name: "a.pdf", type: "application/pdf", size: 4, base64: "JVBE" },
    ];
    motor.submit("mira");
    await vaciar();
    expect(puente.de("upload_attachment")).toHaveLength(2);
    const [enviado] = puente.de("send_message");
    expect(enviado.attachments).toEqual([
      { name: "foto.png", mime_type: "image/png", base64: "", data_url: "", path: "/opt/data/images/1_foto.png" },
      { name: "a.pdf", mime_type: "application/pdf", base64: "", data_url: "", path: "/opt/data/work/inbox/u_a.pdf" },
    ]);
    expect(JSON.stringify(enviado)).not.toContain("iVBO");
  });

  it("a file the native side holds goes up by its id, and its failed upload fails the send", async () => {
    const retenido = { id: "r", name: "plano.pdf", type: "application/pdf", size: 19 * 1048576, retenido: "h-1" };
    montar();
    composer.adjuntos = [retenido];
    motor.submit("mira");
    await vaciar();
    expect(puente.de("upload_attachment")).toEqual([
      { sessionId: S, file: { name: "plano.pdf", mime_type: "application/pdf", adjunto: "h-1" } },
    ]);
    expect(puente.de("send_message")[0].attachments).toEqual([
      { name: "plano.pdf", mime_type: "application/pdf", base64: "", data_url: "", path: "/opt/data/work/inbox/plano.pdf" },
    ]);

    // With no content in the page to send instead, nothing goes: the file and the text wait.
    for (const [fallo, texto] of [
      [{ kind: "invalid_config", message: "ruta no permitida" }, "No se pudo adjuntar «plano.pdf»"],
      [{ kind: "send_limit", message: "client_send_limit" }, "El envío supera los límites del cliente"],
    ] as const) {
      montar({ upload_attachment: () => Promise.reject(fallo) });
      composer.adjuntos = [retenido];
      motor.submit("otra vez");
      await vaciar();
      expect(puente.de("send_message")).toEqual([]);
      expect(composer.adjuntos).toEqual([retenido]);
      expect(composer.texto).toBe("otra vez");
      expect(run()).toMatchObject({ runId: null, errorMessage: expect.stringContaining(texto) });
    }
  });

  it("other upload failures send the file inline with a note", async () => {
    montar({ upload_attachment: () => Promise.reject({ kind: "io", message: "disk" }) });
    composer.adjuntos = [{ id: "i", name: "foto.png", type: "image/png", size: 4, base64: "iVBO" }];
    motor.submit("");
    await vaciar();
    const [enviado] = puente.de("send_message");
    expect(enviado.message).toBe(
      '[Imagen adjunta: "foto.png" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]\n\nPor favor, analiza la imagen adjunta.',
    );
    expect(enviado.attachments).toEqual([
      { name: "foto.png", mime_type: "image/png", base64: "iVBO", data_url: "data:image/png;base64,iVBO", path: "" },
    ]);
    expect(motor.estado.mensajes.at(-1)!.content).toBe("📎 foto.png");
    expect(composer.adjuntos).toEqual([]);
  });

  it("a native send limit is told in plain words", async () => {
    montar({ send_message: () => Promise.reject({ kind: "send_limit", message: "client_send_limit" }) });
    await motor.send("algo");
    expect(run().errorMessage).toMatch(/^El envío supera los límites del cliente/);
    expect(composer.texto).toBe("algo");
  });

  it("without an active conversation nothing is sent", async () => {
    montar();
    motor.fijarSesionActiva(null);
    await motor.send("hola");
    expect(puente.de("send_message")).toEqual([]);
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ description: "No hay ninguna sesión activa" }));
  });

  it("retry sends the last text again after a failure", async () => {
    montar();
    await motor.send("repite");
    emitir({ type: "error", message: "HTTP 503" });
    motor.retry();
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(["repite", "repite"]);
    expect(run()).toMatchObject({ runId: "pending", errorMessage: null });
  });
});

describe("a conversation the server will not continue", () => {
  it("is replaced by a new one, which receives the text again", async () => {
    const navegar = vi.fn();
    montar({ reemplazar_conversacion_ajena: (a) => (a.forzar ? { id: "s-nueva", message_count: 0 } : null) });
    motor.configurar({ navegar });
    await motor.send("sigue");
    emitir({ type: "error", message: "gateway returned 409: permission_denied" });
    await vaciar();
    expect(navegar).toHaveBeenCalledWith("/chat/s-nueva", { replace: true });
    expect(motor.estado.activeSessionId).toBe("s-nueva");
    expect(motor.reemplazadaPor(S)).toBe("s-nueva");
    expect(motor.runState(S).runId).toBeNull();
    expect(puente.de("send_message").map((a) => [a.sessionId, a.message])).toEqual([
      [S, "sigue"],
      ["s-nueva", "sigue"],
    ]);
    expect(deps.avisar).not.toHaveBeenCalledWith(expect.objectContaining({ title: "Kav no pudo responder" }));
  });
});

describe("a conversation the server will not continue, again", () => {
  it("its replacement refused too is not replaced in turn: the failure shows", async () => {
    let hechas = 0;
    montar({ reemplazar_conversacion_ajena: (a) => (a.forzar ? { id: `s-nueva-${++hechas}`, message_count: 0 } : null) });
    motor.configurar({ navegar: vi.fn() });
    await motor.send("sigue");
    emitir({ type: "error", message: "gateway returned 409: permission_denied" });
    await vaciar();
    expect(motor.estado.activeSessionId).toBe("s-nueva-1");
    emitir({ type: "error", message: "gateway returned 409: permission_denied" }, "run-1", "s-nueva-1");
    await vaciar();
    expect(hechas).toBe(1);
    expect(motor.estado.activeSessionId).toBe("s-nueva-1");
    expect(puente.de("send_message").map((a) => a.sessionId)).toEqual([S, "s-nueva-1"]);
    expect(deps.avisar).toHaveBeenCalledWith(expect.objectContaining({ title: "Kav no pudo responder" }));
  });
});

describe("displayed messages", () => {
  it("local bubbles stay until the server has stored them", async () => {
    montar();
    await motor.send("Resume");
    motor.submit("más breve");
    await vaciar();
    emitir({ type: "assistant.delta", delta: "Vale" });
    const ids = () => motor.estado.mensajes.map((m) => m.id);
    expect(ids()).toHaveLength(2);

    motor.mezclarMensajes(S, [{ id: "old", role: "assistant", content: "antes", created_at: "" }]);
    expect(ids()).toHaveLength(3);

    motor.mezclarMensajes(S, [
      { id: "u1", role: "user", content: "Resume", created_at: "" },
      { id: "u2", role: "user", content: "[OUT-OF-BAND USER MESSAGE]\nmás breve\n[/OUT-OF-BAND USER MESSAGE]", created_at: "" },
    ]);
    expect(ids()).toEqual(["u1", "u2"]);
  });

  it("a visual view's request, shown in short, is matched with the text the agent stored", async () => {
    montar();
    const pedido = "[kav:visual] Usa la habilidad kav-infografia. Un panel. Hazlo con lo que ya hemos hablado.";
    motor.pedirVista(pedido, "Enséñamelo en una vista visual.");
    await vaciar();
    expect(motor.estado.mensajes.map((m) => m.content)).toEqual(["Enséñamelo en una vista visual."]);
    emitir({ type: "assistant.completed", content: "/opt/data/work/outputs/vista.html" });
    const guardados = [
      { id: "u1", role: "user", content: pedido, created_at: "" },
      { id: "a1", role: "assistant", content: "/opt/data/work/outputs/vista.html", created_at: "" },
    ];
    motor.mezclarMensajes(S, guardados);
    expect(motor.estado.mensajes.map((m) => m.id)).toEqual(["u1", "a1"]);
    // Nor does it come back at later lists of the conversation or after a switch.
    motor.fijarSesionActiva("s2");
    motor.fijarSesionActiva(S);
    motor.mezclarMensajes(S, guardados);
    expect(motor.estado.mensajes.map((m) => m.id)).toEqual(["u1", "a1"]);
  });
});

describe("reconciliation with the native side", () => {
  it("clears a turn only when the native side lost it and it has been silent for 25 s", async () => {
    montar();
    await motor.send("hola");
    reloj.avanzar(10_000);
    await motor.reconciliar();
    expect(run().runId).toBe("pending");
    reloj.avanzar(15_000);
    await motor.reconciliar();
    expect(run().runId).toBeNull();
    expect(puente.oyentes(canal())).toBe(0);
    expect(invalidadas()).toContain(`["messages","${S}"]`);
  });

  it("keeps a turn the native side still follows, and an overtaken answer changes nothing", async () => {
    let responder: (v: string[]) => void = () => {};
    montar({ streams_en_marcha: () => new Promise((ok) => (responder = ok)) });
    await motor.send("hola");
    reloj.avanzar(60_000);
    const primera = motor.reconciliar();
    const r1 = responder;
    const segunda = motor.reconciliar();
    const r2 = responder;
    r1([]);
    await primera;
    expect(run().runId).toBe("pending");
    r2([S]);
    await segunda;
    expect(run().runId).toBe("pending");
  });

  it("follows again the runs the native side resumed, leaving a local turn alone", async () => {
    montar({ reanudar_runs: () => [{ session_id: S, run_id: "x" }, { session_id: "s2", run_id: "y" }] });
    await motor.send("local");
    emitir({ type: "assistant.delta", delta: "va" });
    await motor.reanudar();
    await vaciar();
    expect(run()).toMatchObject({ runId: "run-1", text: "va" });
    expect(motor.runState("s2").runId).toBe("pending");
    expect(puente.oyentes(canal())).toBe(1);
    expect(puente.oyentes(canal("s2"))).toBe(1);
    puente.emitir(canal("s2"), { event: { type: "assistant.delta", delta: "retomado" }, runId: "nuevo" });
    expect(motor.runState("s2")).toMatchObject({ runId: "nuevo", text: "retomado" });
  });
});

describe("a turn the native side kept following while the page was not listening", () => {
  const guardados: Message[] = [
    { id: "u1", role: "user", content: "antes", created_at: "" },
    { id: "a1", role: "assistant", content: "respuesta vieja", created_at: "" },
  ];

  it("is joined at open: the deltas heard late show, and give way to the stored reply, which is read until it is there", async () => {
    montar({ streams_en_marcha: () => [S] });
    motor.mezclarMensajes(S, guardados);
    await motor.reanudar();
    await vaciar();
    expect(run().runId).toBe("pending");
    expect(puente.oyentes(canal())).toBe(1);
    // The open conversation is read again in case the turn ended while nobody listened.
    expect(invalidadas()).toContain(`["messages","${S}"]`);

    emitir({ type: "assistant.delta", delta: "mitad de " }, "run-9");
    emitir({ type: "assistant.delta", delta: "la frase" }, "run-9");
    expect(run()).toMatchObject({ runId: "run-9", text: "mitad de la frase" });
    emitir({ type: "run.completed" }, "run-9");
    expect(run().runId).toBeNull();
    // What was heard stays until the stored reply is there, with no "no reply" error meanwhile.
    expect(motor.estado.mensajes.map((m) => m.content)).toEqual(["antes", "respuesta vieja", "mitad de la frase"]);
    motor.mezclarMensajes(S, guardados);
    reloj.avanzar(60_000);
    expect(run().errorMessage).toBeNull();
    expect(motor.estado.mensajes.map((m) => m.content)).toEqual(["antes", "respuesta vieja", "mitad de la frase"]);
    const entera = { id: "a2", role: "assistant", content: "Empiezo por la mitad de la frase y acabo.", created_at: "" };
    motor.mezclarMensajes(S, [...guardados, entera]);
    expect(motor.estado.mensajes.map((m) => m.id)).toEqual(["u1", "a1", "a2"]);
  });

  it("keeps asking for the list after its end until the new reply is stored, then stops", async () => {
    montar({ streams_en_marcha: () => [S] });
    const espia = vi.spyOn(consultas, "refetchQueries");
    // Only the re-reads ask for the conversation list by itself.
    const refetch = { get lecturas() { return espia.mock.calls.filter((c) => JSON.stringify(c[0]?.queryKey) === '["sessions"]').length; } };
    motor.mezclarMensajes(S, guardados);
    await motor.reanudar();
    emitir({ type: "stream.end" }, "run-9");
    await vaciar();
    const alTerminar = refetch.lecturas;
    reloj.avanzar(1_500);
    await vaciar();
    expect(refetch.lecturas).toBe(alTerminar + 1);
    motor.mezclarMensajes(S, [...guardados, { id: "u2", role: "user", content: "después", created_at: "" }]);
    reloj.avanzar(3_000);
    await vaciar();
    expect(refetch.lecturas).toBe(alTerminar + 2);
    const completa = "la respuesta entera";
    motor.mezclarMensajes(S, [...guardados, { id: "a2", role: "assistant", content: completa, created_at: "" }]);
    reloj.avanzar(60_000);
    await vaciar();
    expect(refetch.lecturas).toBe(alTerminar + 2);
    expect(motor.estado.mensajes.map((m) => m.content)).toContain(completa);
  });

  it("a full text the stream repeats is shown; a local turn and a resumed run are not joined twice", async () => {
    montar({ streams_en_marcha: () => [S, "s2", "s3"], reanudar_runs: () => [{ session_id: "s3", run_id: "r" }] });
    await motor.send("local");
    await motor.reanudar();
    await vaciar();
    emitir({ type: "assistant.delta", delta: "va" });
    expect(run().text).toBe("va");
    emitir({ type: "assistant.message", content: "texto completo" }, "run-2", "s2");
    expect(motor.runState("s2").text).toBe("texto completo");
    puente.emitir(canal("s3"), { event: { type: "assistant.delta", delta: "retomado" }, runId: "n" });
    expect(motor.runState("s3").text).toBe("retomado");
  });

  it("an answer that arrives after the user changed is dropped", async () => {
    let responder: (v: string[]) => void = () => {};
    montar({ streams_en_marcha: () => new Promise((ok) => (responder = ok)) });
    const abierta = motor.reanudar();
    await vaciar();
    motor.vaciar();
    responder([S]);
    await abierta;
    expect(run().runId).toBeNull();
    expect(puente.oyentes(canal())).toBe(0);
  });
});

describe("held texts survive a restart", () => {
  it("are mirrored per user and session in local storage and read back when the user signs in", () => {
    montar();
    motor.cargarSinRed("ana");
    motor.fijarRuntime({ leido: true, alcanzable: false, mensaje: null });
    motor.submit("guárdame esto");
    expect(localStorage.getItem("kav_pendiente:ana:s1")).toBe("guárdame esto");
    localStorage.setItem("kav_pendiente:luis:s9", "de otro");

    const otro = new MotorChat();
    otro.cargarSinRed("ana");
    expect(otro.estado.sinRed).toEqual({ s1: "guárdame esto" });
    otro.cargarSinRed(null);
    expect(otro.estado.sinRed).toEqual({});

    // What was typed since stays in the field: the held text joins it.
    composer.texto = "y esto otro";
    motor.cancelarEspera(S, "sinRed");
    expect(localStorage.getItem("kav_pendiente:ana:s1")).toBeNull();
    expect(composer.texto).toBe("y esto otro\n\nguárdame esto");
  });

  it("nothing is written while no user is known", () => {
    montar();
    motor.fijarRuntime({ leido: true, alcanzable: false, mensaje: null });
    motor.submit("sin usuario");
    expect(motor.estado.sinRed[S]).toBe("sin usuario");
    expect(localStorage.length).toBe(0);
  });
});

describe("a long conversation", () => {
  // One turn as the native side and the agent play it: the reply streams and ends, and the
  // stored list (the newest 60 messages) comes back, sometimes before the agent stored the turn.
  async function turno(n: number, guardados: Message[], tarde: boolean) {
    const id = `run-${n}`;
    await motor.send(`Pregunta ${n}`);
    emitir({ type: "run.started", run_id: id }, id);
    for (const palabra of ["He ", "leído ", `la ${n}`]) emitir({ type: "assistant.delta", delta: palabra }, id);
    emitir({ type: "assistant.completed", content: `He leído la ${n}`, message_id: `a${n}` }, id);
    emitir({ type: "done" }, id);
    emitir({ type: "stream.end" }, id);
    const guardar = () =>
      guardados.push(
        { id: `u${n}`, role: "user", content: `Pregunta ${n}`, created_at: "" },
        { id: `a${n}`, role: "assistant", content: `He leído la ${n}`, created_at: "" },
      );
    if (!tarde) guardar();
    motor.mezclarMensajes(S, guardados.slice(-60));
    if (tarde) {
      guardar();
      reloj.avanzar(1500);
      await vaciar();
      motor.mezclarMensajes(S, guardados.slice(-60));
    }
    reloj.avanzar(30_000);
    await vaciar();
  }

  it("keeps the engine's maps, lists and timers the same size from the first turns on", async () => {
    montar();
    const guardados: Message[] = [];
    for (let n = 1; n <= 40; n++) await turno(n, guardados, n % 3 === 0);
    const tras40 = { ...motor.tamanos(), temporizadores: reloj.enEspera };
    for (let n = 41; n <= 160; n++) await turno(n, guardados, n % 3 === 0);
    expect({ ...motor.tamanos(), temporizadores: reloj.enEspera }).toEqual(tras40);
    expect(tras40).toMatchObject({ mensajes: 60, oyentes: 0, sinGuardar: 0, terminados: 40 });
    expect(puente.oyentes(canal())).toBe(0);
  });
});
