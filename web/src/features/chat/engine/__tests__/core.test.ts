// The engine across its parts, one turn at a time: events in order and per frame, the ends and stops
// of a turn, steers, approvals, and what Submit does while a turn runs.
import { describe, expect, it } from "vitest";
import { textoDeError } from "../core";
import { ERROR_SIN_RESPUESTA, type Message } from "../types";
import { vaciar } from "./chatBridge";
import { S, canal, reloj, puente, motor, deps, composer, montar, emitir, run, sonidos, invalidadas, usarMotorDePrueba } from "./engineHarness";

usarMotorDePrueba();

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

  // The native side tells a steer the run never read with the end that follows the user's stop,
  // which the stopped state no longer follows: the steer still goes, with its notice, once.
  it.each<[string, unknown[], string]>([
    ["reported with the stop's end", [{ type: "steer.pending", text: "más corto" }, { type: "run.cancelled" }, { type: "done" }, { type: "stream.end" }], "run-1"],
    ["reported twice around the stop's end", [{ type: "steer.pending", text: "más corto" }, { type: "run.cancelled" }, { type: "steer.pending", text: "más corto" }], "run-1"],
  ])("a steer still unread when the user stops the turn is sent next: %s", async (_que, eventos, runId) => {
    montar();
    await motor.send("Uno");
    emitir({ type: "assistant.delta", delta: "Uno" });
    motor.submit("más corto");
    await vaciar();
    expect(motor.estado.mensajes.filter((m) => m.indicacion)).toHaveLength(1);
    await motor.stop();
    for (const ev of eventos) emitir(ev, runId);
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(["Uno", "más corto"]);
    expect(deps.avisar.mock.calls.filter((c) => c[0].title === "Kav terminó antes de leer tu indicación: te la envío ahora como mensaje")).toHaveLength(1);
    // The steering bubble gives its place to the message's own bubble.
    expect(motor.estado.mensajes.filter((m) => m.indicacion)).toHaveLength(0);
    expect(motor.estado.mensajes.filter((m) => m.role === "user").map((m) => m.content)).toEqual(["Uno", "más corto"]);
  });

  it("a steer reported by an earlier, finished run after a stop is no news", async () => {
    montar();
    await motor.send("Uno");
    emitir({ type: "assistant.completed", content: "Hecho" });
    await motor.send("Dos");
    emitir({ type: "assistant.delta", delta: "D" }, "run-2");
    await motor.stop();
    emitir({ type: "steer.pending", text: "tarde" }, "run-1");
    await vaciar();
    expect(puente.de("send_message").map((a) => a.message)).toEqual(["Uno", "Dos"]);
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
