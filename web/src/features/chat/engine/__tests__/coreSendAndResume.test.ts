// The engine across its parts, around the turns: texts held offline, send failures and limits, a
// conversation replaced, the displayed list, the native side's own turns, and a long conversation.
import { describe, expect, it, vi } from "vitest";
import { MotorChat, textoDeError } from "../core";
import type { Message } from "../types";
import type { AdjuntoPendiente } from "../sending";
import { vaciar } from "./chatBridge";
import { S, canal, reloj, puente, motor, consultas, deps, composer, montar, emitir, run, invalidadas, usarMotorDePrueba } from "./engineHarness";

usarMotorDePrueba();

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

  it("files the agent did not store go inside the message, each with its note, and the turn is sent", async () => {
    montar({ upload_attachment: () => Promise.reject({ kind: "gateway_response", message: "gateway returned 502" }) });
    composer.adjuntos = [archivo(1), { id: "p", name: "foto.png", type: "image/png", size: 10, base64: "iVBO" }];
    motor.submit("mira esto");
    await vaciar();
    const enviados = puente.de("send_message");
    expect(enviados).toHaveLength(1);
    expect(enviados[0].message.split("\n")).toEqual([
      '[Archivo adjunto: "f1.txt" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      '[Imagen adjunta: "foto.png" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      "",
      "mira esto",
    ]);
    expect(enviados[0].attachments.map((x: { base64: string; path: string }) => [x.base64 !== "", x.path])).toEqual([
      [true, ""],
      [true, ""],
    ]);
    expect(run()).toMatchObject({ runId: "pending", errorMessage: null });
    expect(composer.adjuntos).toEqual([]);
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

  it("a stored file goes with its path and its content, so that an image reaches the run as one", async () => {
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
      { name: "foto.png", mime_type: "image/png", base64: "iVBO", data_url: "data:image/png;base64,iVBO", path: "/opt/data/images/1_foto.png" },
      { name: "a.pdf", mime_type: "application/pdf", base64: "JVBE", data_url: "data:application/pdf;base64,JVBE", path: "/opt/data/work/inbox/u_a.pdf" },
    ]);
  });

  it("a file the native side holds goes by its id, uploaded or, when the upload fails, inline", async () => {
    const retenido = { id: "r", name: "plano.pdf", type: "application/pdf", size: 19 * 1048576, retenido: "h-1" };
    montar();
    composer.adjuntos = [retenido];
    motor.submit("mira");
    await vaciar();
    expect(puente.de("upload_attachment")).toEqual([
      { sessionId: S, file: { name: "plano.pdf", mime_type: "application/pdf", adjunto: "h-1" } },
    ]);
    expect(puente.de("send_message")[0].attachments).toEqual([
      { name: "plano.pdf", mime_type: "application/pdf", base64: "", data_url: "", path: "/opt/data/work/inbox/plano.pdf", adjunto: "h-1" },
    ]);

    // Refused by the agent (a 500 after both routes): the turn goes with the file inside it.
    montar({ upload_attachment: () => Promise.reject({ kind: "internal", message: "upload_attachment: neither … accepted 'plano.pdf'" }) });
    composer.adjuntos = [retenido];
    motor.submit("otra vez");
    await vaciar();
    const [enviado] = puente.de("send_message");
    expect(enviado.message).toBe(
      '[Archivo adjunto: "plano.pdf" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]\n\notra vez',
    );
    expect(enviado.attachments).toEqual([
      { name: "plano.pdf", mime_type: "application/pdf", base64: "", data_url: "", path: "", adjunto: "h-1" },
    ]);
    expect(composer.adjuntos).toEqual([]);
    expect(deps.avisar).not.toHaveBeenCalledWith(expect.objectContaining({ variant: "error" }));

    // The send itself refused: the toast says what the program answered, not a guess about the file.
    montar({
      upload_attachment: () => Promise.reject({ kind: "io", message: "x" }),
      send_message: () => Promise.reject({ kind: "invalid_config", message: "ruta no permitida: el archivo no se entregó a esta ventana" }),
    });
    composer.adjuntos = [retenido];
    motor.submit("tercera");
    await vaciar();
    expect(deps.avisar).toHaveBeenCalledWith(
      expect.objectContaining({ variant: "error", description: "ruta no permitida: el archivo no se entregó a esta ventana" }),
    );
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
  it("a send whose copy was made and that then fails leaves the conversations as they were", async () => {
    const fallos: Record<string, () => Promise<never>>[] = [
      { upload_attachment: () => Promise.reject({ kind: "file_registration", message: "file_registration_failed" }) },
      { send_message: () => Promise.reject({ kind: "gateway_unreachable", message: "sin conexión" }) },
    ];
    for (const fallo of fallos) {
      const navegar = vi.fn();
      montar({ reemplazar_conversacion_ajena: () => ({ id: "s-copia", title: "Plan (copia)", message_count: 4 }), ...fallo });
      motor.configurar({ navegar });
      composer.adjuntos = [{ id: "f", name: "f.txt", type: "text/plain", size: 1, base64: "QQ==" }];
      motor.submit("sigue");
      await vaciar();
      expect(motor.estado.activeSessionId).toBe(S);
      expect(motor.reemplazadaPor(S)).toBeUndefined();
      expect(navegar).toHaveBeenLastCalledWith(`/chat/${S}`, { replace: true });
      expect(puente.de("delete_session")).toEqual([{ id: "s-copia" }]);
      expect(run()).toMatchObject({ runId: null, errorMessage: expect.any(String) });
    }
  });

  it("a send past the limits asks nothing of the agent, so nothing is copied", async () => {
    montar({ reemplazar_conversacion_ajena: () => ({ id: "s-copia", message_count: 4 }) });
    composer.adjuntos = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `f${n}`, name: `f${n}.txt`, type: "text/plain", size: 1, base64: "QQ==" }));
    motor.submit("seis");
    await vaciar();
    expect(puente.de("reemplazar_conversacion_ajena")).toEqual([]);
    expect(motor.estado.activeSessionId).toBe(S);
  });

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
