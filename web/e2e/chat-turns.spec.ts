import { llamadas, responder } from "./fakeBridge";
import { abrirArnes, avanzarReloj, escribirYEnviar, evento, expect, test } from "./chatHarness";

const asistente = (page: import("@playwright/test").Page) => page.locator("[data-mensaje=assistant]");

test.describe("a turn of the chat", () => {
  test("send, pending, deltas, tools, one final bubble; a late error or end is ignored", async ({ page, arnes }) => {
    await abrirArnes(page, arnes, {
      guion: {
        // The run's first event arrives while send_message is still being answered.
        send_message: {
          js: `fake.emit("chat:stream:" + args.sessionId, {event: {type: "run.phase", label: "x"}, runId: "run-1"});
               return null;`,
        },
      },
    });
    // Opening the chat against a reachable agent is no reconnection.
    await expect(page.locator("[data-pantalla-entrada]")).toHaveCount(0);
    await expect(page.getByText("Conexión restablecida")).toHaveCount(0);
    await escribirYEnviar(page, "Prepárame el presupuesto");
    await expect(page.locator("[data-mensaje=user]")).toHaveText("Prepárame el presupuesto");
    await expect(page.locator("[data-actividad-actual]")).toContainText("Pensando…");
    const [envio] = await llamadas(page, "send_message");
    expect(envio.args).toMatchObject({ sessionId: "s1", message: "Prepárame el presupuesto", attachments: null });

    await evento(page, { type: "tool.started", tool_name: "read_file", tool_call_id: "c1", input: { path: "/opt/data/work/outputs/tarifas.pdf" } });
    await expect(page.locator("[data-actividad-actual]")).toContainText("Consultando tarifas.pdf");
    await expect(page.locator("[data-sesion=s1]")).toHaveAttribute("data-en-marcha", "true");
    await evento(page, { type: "tool.started", tool_name: "todo", tool_call_id: "p1", arguments: { todos: [{ content: "Leer tarifas", status: "in_progress" }, { content: "Calcular", status: "pending" }] } });
    await expect(page.locator("[data-tarjeta-tareas] [data-contador]")).toHaveText("0/2");
    await evento(page, { type: "tool.completed", tool_name: "read_file", tool_call_id: "c1" });
    await evento(page, { type: "assistant.delta", delta: "El total " });
    await evento(page, { type: "assistant.delta", delta: "es 1.200 €" });
    await expect(page.locator("[data-mensaje=vivo]")).toHaveText("El total es 1.200 €");
    await expect(page.locator("[data-fila-actividad]")).toHaveCount(0);

    // The server stores the turn as it ends; the conversation is read again then.
    await page.evaluate(() => {
      (window as any).__KAV_FAKE__.estado.mensajes = {
        s1: [
          { id: "m1", role: "user", content: "Prepárame el presupuesto", created_at: "2025-01-15T09:00:00Z" },
          { id: "m2", role: "assistant", content: "El total es 1.200 €.", created_at: "2025-01-15T09:00:05Z" },
        ],
      };
    });
    await evento(page, { type: "assistant.completed", content: "El total es 1.200 €." });
    await expect(asistente(page)).toHaveText("El total es 1.200 €.");
    await evento(page, { type: "run.completed", run_id: "g1" });
    await evento(page, { type: "done" });
    await evento(page, { type: "error", message: "connection lost before the task finished" });
    await evento(page, { type: "stream.end" });

    await expect(asistente(page)).toHaveCount(1);
    await expect(asistente(page)).toHaveText("El total es 1.200 €.");
    await expect(page.locator("[data-mensaje=user]")).toHaveCount(1);
    await expect(page.locator("[data-mensaje=vivo]")).toHaveCount(0);
    await expect(page.locator("[data-aviso-turno]")).toHaveCount(0);
    await expect(page.locator("[data-sesion=s1]")).toHaveAttribute("data-en-marcha", "false");
  });

  test("a failed turn shows the worded error and can be retried", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    await escribirYEnviar(page, "Hazlo");
    await evento(page, { type: "error", message: "gateway returned 503: upstream" });
    await evento(page, { type: "done" });
    await expect(page.locator("[data-aviso-turno=error]")).toContainText("Kav no pudo terminar esta tarea");
    await expect(page.locator("[data-aviso-turno=error]")).toContainText("KV-V8E4");
    await expect(page.getByRole("alert").filter({ hasText: "Kav no pudo responder" })).toBeVisible();
    await responder(page, "send_message", { ok: "run-2" });
    await page.getByRole("button", { name: "Reintentar" }).click();
    await expect(page.locator("[data-aviso-turno]")).toHaveCount(0);
    expect((await llamadas(page, "send_message")).map((l) => l.args?.message)).toEqual(["Hazlo", "Hazlo"]);

    // The retry fails the same way: the card says it happened again instead of looking untouched.
    await expect(page.locator("[data-veces-fallo]")).toHaveCount(0);
    await evento(page, { type: "error", message: "gateway returned 503: upstream" }, "run-2");
    await evento(page, { type: "done" }, "run-2");
    await expect(page.locator("[data-aviso-turno=error]")).toContainText("KV-V8E4");
    await expect(page.locator("[data-aviso-turno=error] [data-veces-fallo]")).toHaveText("×2");
    await responder(page, "send_message", { ok: "run-3" });
    await page.getByRole("button", { name: "Reintentar" }).click();
    await expect(page.locator("[data-aviso-turno]")).toHaveCount(0);
    await evento(page, { type: "error", message: "gateway returned 503: upstream" }, "run-3");
    await evento(page, { type: "done" }, "run-3");
    await expect(page.locator("[data-aviso-turno=error] [data-veces-fallo]")).toHaveText("×3");
  });

  test("stop ends a running turn at once", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    await escribirYEnviar(page, "Escribe mucho");
    await evento(page, { type: "assistant.delta", delta: "Había una vez" });
    await page.getByRole("button", { name: "Detener" }).click();
    await expect(page.locator("[data-aviso-turno=cancelado]")).toHaveText(/Detuviste la respuesta\./);
    expect(await llamadas(page, "stop_stream")).toEqual([{ comando: "stop_stream", args: { sessionId: "s1" } }]);
    await evento(page, { type: "run.cancelled" });
    await evento(page, { type: "stream.end" });
    await expect(page.locator("[data-aviso-turno=cancelado]")).toBeVisible();
  });
});

test.describe("texts sent while a turn runs", () => {
  test("a text steers the running turn; when steering is refused, texts wait and go together after it", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    await escribirYEnviar(page, "Redacta el correo");
    await evento(page, { type: "assistant.delta", delta: "Estimado" });
    await escribirYEnviar(page, "Más formal, por favor");
    await expect(page.locator("[data-indicacion=si]")).toHaveText("Más formal, por favor");
    expect((await llamadas(page, "steer_stream")).map((l) => l.args)).toEqual([{ sessionId: "s1", text: "Más formal, por favor" }]);

    await responder(page, "steer_stream", { ok: false });
    await escribirYEnviar(page, "Y añade la fecha");
    await escribirYEnviar(page, "Firma como Ana");
    await expect(page.locator("[data-espera=cola]")).toContainText("Esperando a que termine para enviar: «Y añade la fecha");
    await expect(page.locator("[data-espera=cola]")).toContainText("Firma como Ana»");

    await evento(page, { type: "assistant.completed", content: "Estimado cliente: …" });
    await expect(page.locator("[data-espera=cola]")).toHaveCount(0);
    await expect
      .poll(async () => (await llamadas(page, "send_message")).map((l) => l.args?.message))
      .toEqual(["Redacta el correo", "Y añade la fecha\n\nFirma como Ana"]);
  });
});

test.describe("a steer reaches the agent once", () => {
  test("a steer reported pending mid-run and then taken is not sent again; one unread at the end is, once, with the notice", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    const enviados = async () => (await llamadas(page, "send_message")).map((l) => l.args?.message);
    const aviso = page.getByText("Kav terminó antes de leer tu indicación: te la envío ahora como mensaje");

    await escribirYEnviar(page, "Redacta el correo");
    await evento(page, { type: "assistant.delta", delta: "Estimado " });
    await escribirYEnviar(page, "Más formal, por favor");
    await expect(page.locator("[data-indicacion=si]")).toHaveText("Más formal, por favor");
    // The agent says it has not read it yet, and reads it at its next step.
    await evento(page, { type: "steer.pending", text: "Más formal, por favor" });
    await evento(page, { type: "assistant.delta", delta: "señor:" });
    await evento(page, { type: "assistant.completed", content: "Estimado señor:" });
    await evento(page, { type: "done" });
    await expect(page.locator("[data-mensaje=assistant]")).toHaveText("Estimado señor:");
    await expect(aviso).toHaveCount(0);
    await expect(page.locator("[data-espera=cola]")).toHaveCount(0);

    // The next run ends with the steer still unread: it goes as the next message.
    await escribirYEnviar(page, "Otro correo");
    await evento(page, { type: "assistant.delta", delta: "Hola" }, "run-2");
    await escribirYEnviar(page, "Tutéale");
    await evento(page, { type: "steer.pending", text: "Tutéale" }, "run-2");
    await evento(page, { type: "assistant.completed", content: "Hola." }, "run-2");
    await evento(page, { type: "done" }, "run-2");
    await expect(aviso).toBeVisible();
    await expect.poll(enviados).toEqual(["Redacta el correo", "Otro correo", "Tutéale"]);
  });
});

test.describe("a stopped reply", () => {
  test("stays, marked as stopped, through the next turn while the agent has not stored it", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    await escribirYEnviar(page, "Escribe mucho");
    await evento(page, { type: "assistant.delta", delta: "Había una vez" });
    await page.getByRole("button", { name: "Detener" }).click();
    await evento(page, { type: "run.cancelled" });
    await evento(page, { type: "stream.end" });
    await expect(page.locator("[data-mensaje=assistant][data-detenida]")).toHaveText("Había una vez");

    // The agent stored the messages but nothing of the stopped reply.
    await page.evaluate(() => {
      (window as any).__KAV_FAKE__.estado.mensajes = {
        s1: [
          { id: "u1", role: "user", content: "Escribe mucho", created_at: "2025-01-15T09:00:00Z" },
          { id: "u2", role: "user", content: "Otra cosa", created_at: "2025-01-15T09:01:00Z" },
          { id: "a2", role: "assistant", content: "Vale.", created_at: "2025-01-15T09:01:05Z" },
        ],
      };
    });
    await escribirYEnviar(page, "Otra cosa");
    await evento(page, { type: "assistant.completed", content: "Vale." }, "run-2");
    for (let i = 0; i < 8; i++) await page.evaluate(() => (window as any).__kavConsultas.refetchQueries({ queryKey: ["messages", "s1"] }));
    await expect(page.locator("[data-lista] [data-mensaje]")).toHaveText(["Escribe mucho", "Había una vez", "Otra cosa", "Vale."]);
  });
});

test.describe("without connection", () => {
  test("a text is held while the agent is unreachable and sent when it is back", async ({ page, arnes }) => {
    await abrirArnes(page, arnes, {
      relojManual: true,
      guion: { runtime_status: { ok: { status: { api_reachable: false, api_message: "gateway is not reachable" } } } },
    });
    await expect(page.locator("[data-sin-conexion]")).toBeVisible();
    // The entry screen waits 7 s for an agent that does not answer.
    await expect(page.locator("[data-pantalla-entrada]")).toBeVisible();
    await avanzarReloj(page, 7000);
    await expect(page.locator("[data-pantalla-entrada]")).toHaveCount(0);
    await escribirYEnviar(page, "Cuando vuelvas, mira esto");
    await expect(page.locator("[data-espera=sinRed]")).toContainText("Sin conexión. Se enviará cuando vuelva: «Cuando vuelvas, mira esto»");
    expect(await llamadas(page, "send_message")).toEqual([]);

    await responder(page, "runtime_status", { ok: { status: { api_reachable: true, api_message: "ok" } } });
    await page.getByRole("button", { name: "Reconectar", exact: true }).click();
    await expect(page.locator("[data-espera=sinRed]")).toHaveCount(0);
    await expect(page.getByText("Enviado lo que tenías pendiente")).toBeVisible();
    await expect.poll(async () => (await llamadas(page, "send_message")).map((l) => l.args?.message)).toEqual(["Cuando vuelvas, mira esto"]);
    await expect(page.locator("[data-sin-conexion]")).toHaveCount(0);
  });
});

test.describe("approvals", () => {
  test("a request is answered from its card once; its command is shown without the agent's internal paths", async ({ page, arnes }) => {
    await abrirArnes(page, arnes);
    await escribirYEnviar(page, "Limpia la carpeta");
    await evento(page, {
      type: "approval.request",
      run_id: "g-7",
      request_id: "q-1",
      choices: ["once", "session", "deny"],
      command: "rm -rf /opt/data/work/tmp",
      pattern_keys: ["rm"],
    });
    const tarjeta = page.getByRole("alertdialog", { name: "Kav quiere hacer algo que puede ser delicado" });
    await expect(tarjeta).toBeVisible();
    await tarjeta.getByRole("button", { name: "Ver qué va a ejecutar" }).click();
    await expect(tarjeta.locator("[data-comando]")).toHaveText("rm -rf tmp");
    await tarjeta.getByRole("button", { name: "Permitir una vez" }).click();
    await expect(tarjeta).toHaveCount(0);
    expect((await llamadas(page, "resolve_approval")).map((l) => l.args)).toEqual([{ runId: "g-7", requestId: "q-1", choice: "once" }]);
  });

  test("a denial with a reason tells the agent why", async ({ page, arnes }) => {
    // The answer is held until the test has seen the card wait for it: a fixed delay can run out
    // before a busy machine gets to look.
    await abrirArnes(page, arnes, {
      guion: { resolve_approval: { js: "return new Promise((ok) => { fake.soltarAprobacion = () => ok(null); });" } },
    });
    await escribirYEnviar(page, "Borra");
    await evento(page, { type: "approval.request", run_id: "g", request_id: "q", choices: ["once", "deny"], command: "", pattern_keys: [] });
    const tarjeta = page.getByRole("alertdialog");
    await tarjeta.getByRole("button", { name: "No permitir y decir por qué" }).click();
    await page.getByPlaceholder(/¿Por qué no\?/).fill("Es la carpeta buena");
    await tarjeta.getByRole("button", { name: "No permitir", exact: true }).click();
    await expect(tarjeta.getByRole("button", { name: "Permitir una vez" })).toBeDisabled();
    await expect.poll(() => page.evaluate(() => typeof (window as any).__KAV_FAKE__.soltarAprobacion)).toBe("function");
    await page.evaluate(() => (window as any).__KAV_FAKE__.soltarAprobacion());
    await expect(tarjeta).toHaveCount(0);
    await expect
      .poll(async () => (await llamadas(page, "steer_stream")).map((l) => l.args?.text))
      .toEqual(["No te he dado permiso para eso. Motivo: Es la carpeta buena"]);
  });
});

test.describe("reconciliation", () => {
  test("a turn the native side no longer follows is cleared after 25 silent seconds", async ({ page, arnes }) => {
    await abrirArnes(page, arnes, { relojManual: true });
    await escribirYEnviar(page, "¿Sigues ahí?");
    await expect(page.locator("[data-fila-actividad]")).toBeVisible();
    const recargar = () => page.evaluate(() => (window as any).__kavConsultas.refetchQueries({ queryKey: ["sessions"] }));

    await avanzarReloj(page, 10_000);
    await recargar();
    await expect.poll(async () => (await llamadas(page, "streams_en_marcha")).length).toBeGreaterThan(0);
    await expect(page.locator("[data-fila-actividad]")).toBeVisible();

    const antes = (await llamadas(page, "list_messages")).length;
    await avanzarReloj(page, 15_000);
    await recargar();
    await expect(page.locator("[data-fila-actividad]")).toHaveCount(0);
    await expect.poll(async () => (await llamadas(page, "list_messages")).length).toBeGreaterThan(antes);
  });

  test("after a reload the resumed run is followed again", async ({ page, arnes }) => {
    await abrirArnes(page, arnes, {
      guion: {
        reanudar_runs: {
          js: `const n = Number(sessionStorage.getItem("kav-prueba-cargas") || 0);
               sessionStorage.setItem("kav-prueba-cargas", String(n + 1));
               return n ? [{session_id: "s1", run_id: "r-nativo"}] : [];`,
        },
        // The native side follows the run it resumed (before the reload, nothing ran yet).
        streams_en_marcha: { js: `return Number(sessionStorage.getItem("kav-prueba-cargas") || 0) > 1 ? ["s1"] : [];` },
      },
    });
    await escribirYEnviar(page, "Un informe largo");
    await evento(page, { type: "assistant.delta", delta: "Primera parte" });
    await expect(page.locator("[data-mensaje=vivo]")).toHaveText("Primera parte");
    await page.reload();
    await page.locator("[data-arnes-chat]").waitFor();
    await expect(page.locator("[data-actividad-actual]")).toContainText("Pensando…");
    await evento(page, { type: "assistant.delta", delta: "Sigo con el informe" }, "run-retomado");
    await expect(page.locator("[data-mensaje=vivo]")).toHaveText("Sigo con el informe");
    await page.evaluate(() => {
      (window as any).__KAV_FAKE__.estado.mensajes = {
        s1: [{ id: "m2", role: "assistant", content: "Informe terminado", created_at: "2025-01-15T09:01:00Z" }],
      };
    });
    await evento(page, { type: "assistant.completed", content: "Informe terminado" }, "run-retomado");
    await expect(asistente(page)).toHaveText("Informe terminado");
    await expect(page.locator("[data-fila-actividad]")).toHaveCount(0);
  });
});

test.describe("presence and pending actions", () => {
  test("colleagues show where they are, and an action is decided from its card", async ({ page, arnes }) => {
    await abrirArnes(page, arnes, { guion: { leer_yo: { ok: { rol: "owner" } } } });
    await expect.poll(async () => (await llamadas(page, "presencia_latido")).map((l) => l.args)).toContainEqual({ sessionId: "s1" });
    await page.evaluate(() =>
      (window as any).__KAV_FAKE__.emit("kav:presencia", {
        tipo: "estado",
        personas: [
          { usuario: "ana", session_id: "s1" },
          { usuario: "luis.perez", session_id: "s1" },
          { usuario: "marta@empresa.es", session_id: "s1", nombre: "Marta" },
        ],
        acciones_pendientes: [{ id: "a1", servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], objetivo: "Enviar el presupuesto de marzo a cliente@ejemplo.es con el detalle de todas las partidas", solicitante: "luis.perez", caduca_en: 90 }],
      }),
    );
    await expect(page.locator("[data-quien-esta]")).toContainText("Luis Perez, Marta están aquí");
    await expect(page.locator("[data-sesion=s1] [data-persona]")).toHaveCount(2);
    const accion = page.getByRole("alertdialog", { name: "Kav quiere enviar en Gmail" });
    await expect(accion).toContainText("Lo pidió Luis Perez");
    // Who asked is read whole, never cut after a long target.
    const quien = accion.locator("[data-quien-pide]");
    await expect(quien).toHaveText("Lo pidió Luis Perez");
    expect(await quien.evaluate((e) => e.scrollWidth <= e.clientWidth + 1 && e.getClientRects().length === 1 && getComputedStyle(e).textOverflow !== "ellipsis")).toBe(true);
    await expect(accion.locator("[data-cuenta-atras]")).toHaveText(/^1:([23]\d)$/);
    await accion.getByRole("button", { name: "Sí, esta vez" }).click();
    await expect(accion).toHaveCount(0);
    expect((await llamadas(page, "decidir_accion")).map((l) => l.args)).toEqual([{ id: "a1", decision: "una_vez" }]);

    await page.evaluate(() => (window as any).__KAV_FAKE__.emit("kav:presencia", { tipo: "desconectado" }));
    await expect(page.locator("[data-quien-esta]")).toHaveCount(0);
  });
});
