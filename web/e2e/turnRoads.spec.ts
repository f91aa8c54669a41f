// The roads a turn can take on the chat screen against an agent that runs its turns on its own
// (e2e/fakeRuns.ts), with both ways of storing a turn and at a fast and a slow pace: a stopped
// reply, steers, a voice note, a failed upload in a forked conversation and texts given back.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { AGENTES, guionAgente, respuestaDe } from "./fakeRuns";
import { expect, test } from "./server";

const sesiones = [{ id: "s1", title: "Presupuesto" }];
const previos = {
  s1: [
    { id: "m1", role: "user" as const, content: "Hola", created_at: "2026-12-01T10:00:00Z" },
    { id: "m2", role: "assistant" as const, content: "Buenas, dime.", created_at: "2026-12-01T10:00:05Z" },
  ],
};
const campo = (page: Page) => page.locator("[data-composer] textarea");
const corriendo = (page: Page) => page.getByRole("button", { name: "Detener" });

async function enviar(page: Page, texto: string) {
  await campo(page).fill(texto);
  await campo(page).press("Enter");
}

/** The list as the user reads it: each bubble's role and its text without the small labels. */
async function lista(page: Page): Promise<string[]> {
  return page.$$eval("[data-lista-mensajes] [data-rol]", (filas) =>
    filas.map((f) => {
      const el = f as HTMLElement;
      const texto = el.innerText.replace(/\n?(Enviado|Añadida durante la respuesta)\s*$/, "").trim();
      return `${el.dataset.rol}: ${texto}`;
    }),
  );
}

/**
 * Watches every drawn frame: the most reply bubbles after the turn's question, and every text
 * shown in two user bubbles at once.
 */
async function vigilar(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __vista: { respuestas: number; dobles: string[] } };
    w.__vista = { respuestas: 0, dobles: [] };
    const mirar = () => {
      const filas = [...document.querySelectorAll<HTMLElement>("[data-lista-mensajes] [data-rol]")];
      const textos = filas.map((f) => f.innerText.replace(/\n?(Enviado|Añadida durante la respuesta)\s*$/, "").trim());
      const esIndicacion = (f: HTMLElement) => f.innerText.trim().endsWith("Añadida durante la respuesta");
      let i = filas.length - 1;
      while (i >= 0 && !(filas[i].dataset.rol === "user" && !esIndicacion(filas[i]))) i--;
      const respuestas = filas.slice(i + 1).filter((f) => f.dataset.rol === "assistant").length;
      w.__vista.respuestas = Math.max(w.__vista.respuestas, respuestas);
      const usuario = textos.filter((_, j) => filas[j].dataset.rol === "user");
      for (const t of usuario) if (usuario.indexOf(t) !== usuario.lastIndexOf(t) && !w.__vista.dobles.includes(t)) w.__vista.dobles.push(t);
      requestAnimationFrame(mirar);
    };
    requestAnimationFrame(mirar);
  });
}
const vista = (page: Page) => page.evaluate(() => (window as unknown as { __vista: { respuestas: number; dobles: string[] } }).__vista);

/** The stored reply (not this page's own bubble) is on screen. */
const guardadaVisible = (page: Page, texto: string) =>
  expect(page.locator("[data-lista-mensajes] [data-rol=assistant][data-mensaje^=g]").filter({ hasText: texto })).toHaveCount(1, { timeout: 15_000 });

for (const agente of AGENTES) {
  test.describe(`against an agent that stores ${agente.nombre}`, () => {
    // Two or three turns at the slow pace take most of the usual time of a test by themselves.
    if (agente.ritmo === "lento") test.describe.configure({ timeout: 90_000 });
    test("a stopped reply stays after its question through the next turn, with one notice", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guionAgente(agente) });
      await enviar(page, "Para esta respuesta a medias [colgado]");
      await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
      await corriendo(page).click();
      await expect(page.locator("[data-aviso-turno=cancelado]")).toContainText("Detuviste la respuesta.");
      await expect(page.getByText("Detuviste la respuesta.")).toHaveCount(1);
      const detenida = ["user: Hola", "assistant: Buenas, dime.", "user: Para esta respuesta a medias [colgado]", "assistant: Hola, soy"];
      await expect.poll(() => lista(page)).toEqual(detenida);

      await enviar(page, "Y ahora la siguiente va bien");
      await guardadaVisible(page, respuestaDe("Y ahora la siguiente va bien"));
      const todo = [...detenida, "user: Y ahora la siguiente va bien", `assistant: ${respuestaDe("Y ahora la siguiente va bien")}`];
      await expect.poll(() => lista(page)).toEqual(todo);
      // And through the next read of the list, which the page makes while the stopped reply is
      // not stored.
      const lecturas = (await llamadas(page, "list_messages")).length;
      await expect.poll(async () => (await llamadas(page, "list_messages")).length, { timeout: 15_000 }).toBeGreaterThan(lecturas);
      await expect.poll(() => lista(page)).toEqual(todo);
      await expect(page.getByText("Detuviste la respuesta.")).toHaveCount(0);
    });

    test("a steer never splits the reply; one sent as the run ends is sent once as a message", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guionAgente(agente) });
      await vigilar(page);
      await enviar(page, "Redacta el correo de bienvenida [espera]");
      await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toContainText("Hola,", { timeout: 15_000 });
      await enviar(page, "Más formal");
      await expect(page.getByText("Más formal", { exact: true })).toHaveCount(1);
      await guardadaVisible(page, respuestaDe("Redacta el correo de bienvenida [espera]"));
      const v = await vista(page);
      expect(v.respuestas).toBe(1);
      expect(v.dobles).toEqual([]);
      // The reply above the steer sent into it, once.
      const l = await lista(page);
      expect(l.indexOf(`assistant: ${respuestaDe("Redacta el correo de bienvenida [espera]")}`)).toBe(l.length - 2);
      expect(l.filter((x) => x === "user: Más formal")).toHaveLength(1);

      // Never read: the run's end reports it pending and it goes as the next message.
      await enviar(page, "Otro correo [espera] [indicacion-tarde]");
      await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toContainText("Hola,", { timeout: 15_000 });
      await enviar(page, "Tutéale");
      await expect(page.getByText("Kav terminó antes de leer tu indicación: te la envío ahora como mensaje")).toBeVisible({ timeout: 15_000 });
      await guardadaVisible(page, respuestaDe("Tutéale"));
      expect((await llamadas(page, "send_message")).map((c) => c.args?.message)).toEqual([
        "Redacta el correo de bienvenida [espera]",
        "Otro correo [espera] [indicacion-tarde]",
        "Tutéale",
      ]);
      expect((await vista(page)).dobles).toEqual([]);
    });

    test("a steer the run never read is sent as a message when the turn is stopped", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guionAgente(agente) });
      await vigilar(page);
      await enviar(page, "Cuéntame la historia [colgado]");
      await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
      await enviar(page, "Que sea corta");
      await expect(page.getByText("Que sea corta", { exact: true })).toHaveCount(1);
      // The agent has said it has not read it yet.
      await page.waitForFunction(() => (window as any).__KAV_FAKE__.estado.agente.runs[0].avisado === true, null, { timeout: 15_000 });
      await corriendo(page).click();
      await expect(page.getByText("Kav terminó antes de leer tu indicación: te la envío ahora como mensaje")).toBeVisible();
      await guardadaVisible(page, respuestaDe("Que sea corta"));
      expect((await llamadas(page, "send_message")).map((c) => c.args?.message)).toEqual(["Cuéntame la historia [colgado]", "Que sea corta"]);
      expect((await vista(page)).dobles).toEqual([]);
    });

    test("a steer the run never read, told only with the stop's own end, is sent as a message too", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guionAgente(agente) });
      await vigilar(page);
      const pregunta = "Cuéntame la historia [colgado] [indicacion-al-parar]";
      await enviar(page, pregunta);
      await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
      await enviar(page, "Que sea corta");
      await expect.poll(async () => (await llamadas(page, "steer_stream")).length).toBe(1);
      await expect(page.getByText("Añadida durante la respuesta")).toHaveCount(1);
      await corriendo(page).click();
      await expect(page.getByText("Kav terminó antes de leer tu indicación: te la envío ahora como mensaje")).toBeVisible();
      await guardadaVisible(page, respuestaDe("Que sea corta"));
      expect((await llamadas(page, "send_message")).map((c) => c.args?.message)).toEqual([pregunta, "Que sea corta"]);
      // The steer's bubble gave its place to the message's own: no steer left on screen, no text twice.
      await expect(page.getByText("Añadida durante la respuesta")).toHaveCount(0);
      expect((await vista(page)).dobles).toEqual([]);
    });
  });
}

test.describe("files and texts given back", () => {
  const agente = AGENTES[0];
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
  const subidas = (page: Page) => page.evaluate(() => [...(window as any).__KAV_FAKE__.estado.agente.subidas].sort());

  test("a voice note goes once, and counts once toward the five files", async ({ page, pagina }) => {
    // A microphone that plays a tone.
    await page.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = async () => {
        const ctx = new AudioContext();
        const tono = ctx.createOscillator();
        const salida = ctx.createMediaStreamDestination();
        tono.connect(salida);
        tono.start();
        return salida.stream;
      };
    });
    await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guionAgente(agente) });
    await page.locator("[data-selector-archivos]").setInputFiles(
      ["uno", "dos", "tres", "cuatro"].map((n) => ({ name: `${n}.txt`, mimeType: "text/plain", buffer: Buffer.from(n) })),
    );
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveCount(4);
    await page.getByRole("button", { name: "Más opciones" }).click();
    await page.getByRole("menuitem", { name: "Grabar nota de voz" }).click();
    await expect(page.locator("[data-grabando]")).toContainText("0:01", { timeout: 10_000 });
    await page.getByRole("button", { name: "Enviar la nota de voz" }).click();
    await expect.poll(async () => (await llamadas(page, "send_message")).length, { timeout: 10_000 }).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    const adjuntos = envio.args?.attachments as { name: string }[];
    expect(adjuntos).toHaveLength(5);
    expect(adjuntos.filter((a) => /\.(webm|ogg|m4a|mp4)$/.test(a.name))).toHaveLength(1);
    expect(await subidas(page)).toHaveLength(5);
    await expect(page.getByText("Envío fallido")).toHaveCount(0);
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveCount(0);
  });

  test("files picked in the native chooser go by the ids the desktop holds them by; the sent image shows from the program's address", async ({ page, pagina }) => {
    const mega = 1024 * 1024;
    const pedidas: string[] = [];
    // The program's scheme streams a stored image; here the page's server stands in for it.
    await page.route("**/adjunto?*", (ruta) => {
      pedidas.push(ruta.request().url());
      return ruta.fulfill({ status: 200, contentType: "image/png", headers: { "x-content-type-options": "nosniff" }, body: png });
    });
    await abrirChat(page, pagina, {
      sesiones,
      mensajes: previos,
      ruta: "/chat/s1",
      guion: {
        ...guionAgente(agente),
        "dialog:open": { ok: ["/home/ana/Documentos/plano.pdf", "/home/ana/Fotos/cocina.png"] },
        leer_archivo_arrastrado: {
          js: `const pdf = args.ruta.endsWith(".pdf");
               return {nombre: pdf ? "plano.pdf" : "cocina.png", mime: pdf ? "application/pdf" : "image/png",
                       tamano: pdf ? ${5 * mega} : ${3 * mega}, adjunto: pdf ? "h-pdf" : "h-png"};`,
        },
      },
    });
    await page.getByRole("button", { name: "Más opciones" }).click();
    await page.getByRole("menuitem", { name: "Adjuntar archivos" }).click();
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveText([/plano\.pdf/, /cocina\.png/]);
    // Back on the button that opened the menu, not on the page's body.
    await expect(page.getByRole("button", { name: "Más opciones" })).toBeFocused();
    await enviar(page, "Mira el plano y la cocina");
    await expect.poll(async () => (await llamadas(page, "send_message")).length, { timeout: 10_000 }).toBe(1);
    // Each went up by its id, with no content of the page's.
    const archivos = (await llamadas(page, "upload_attachment")).map((l) => l.args?.file as Record<string, unknown>);
    expect(archivos).toEqual([
      { name: "plano.pdf", mime_type: "application/pdf", adjunto: "h-pdf" },
      { name: "cocina.png", mime_type: "image/png", adjunto: "h-png" },
    ]);
    const [envio] = await llamadas(page, "send_message");
    expect((envio.args?.attachments as { path: string }[]).map((a) => a.path)).toEqual([
      "/opt/data/work/inbox/plano.pdf",
      "/opt/data/work/inbox/cocina.png",
    ]);
    // The user's bubble: the image from the program's address for its stored path, the document its chip.
    const burbuja = page.locator("[data-rol=user]").last();
    const imagen = burbuja.locator("[data-miniatura=lista] img");
    await expect(imagen).toHaveAttribute("src", "/adjunto?ruta=%2Fopt%2Fdata%2Fwork%2Finbox%2Fcocina.png");
    await expect.poll(() => imagen.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBe(1);
    await expect(burbuja.getByRole("button", { name: /plano\.pdf/ })).toBeVisible();
    expect(pedidas.every((u) => u.endsWith("/adjunto?ruta=%2Fopt%2Fdata%2Fwork%2Finbox%2Fcocina.png"))).toBe(true);
    expect((await llamadas(page, "fetch_media")).filter((l) => String(l.args?.path).endsWith("cocina.png"))).toEqual([]);
  });

  // A send in a conversation of another source forks it first. When the agent then will not tie
  // the files to the conversation, nothing goes and the fork is undone: the sidebar is as it was.
  const copia = {
    reemplazar_conversacion_ajena: {
      js: `if (args.forzar || args.sessionId !== "ajena") return null;
           const s = {id: "ajena-copia", title: "Informe (copia)", message_count: 2, preview: "Hola"};
           estado.chat.sesiones.unshift(s);
           estado.chat.mensajes["ajena-copia"] = [...estado.chat.mensajes.ajena];
           return s;`,
    },
    delete_session: { js: `estado.chat.sesiones = estado.chat.sesiones.filter((s) => s.id !== args.id); return null;` },
  };
  const abrirAjena = (page: Page, pagina: Parameters<typeof abrirChat>[1]) =>
    abrirChat(page, pagina, {
      sesiones: [{ id: "ajena", title: "Informe", preview: "Hola" }],
      mensajes: { ajena: previos.s1 },
      ruta: "/chat/ajena",
      guion: { ...guionAgente(agente), ...copia },
    });
  const adjuntarDos = async (page: Page) => {
    await page.locator("[data-selector-archivos]").setInputFiles([
      { name: "informe.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 informe") },
      { name: "foto.png", mimeType: "image/png", buffer: png },
    ]);
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveCount(2);
  };

  test("a refused registration in a conversation the send forks undoes the fork, keeps text and files; Reintentar sends them all", async ({ page, pagina }) => {
    await abrirAjena(page, pagina);
    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.fallarSubidas = true));
    await adjuntarDos(page);
    await enviar(page, "Revisa estos dos");
    await expect(page.getByText("Envío fallido").first()).toBeVisible();
    // The sidebar as it was: the original shown and open, no copy.
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "ajena");
    await expect(page).toHaveURL(/\/chat\/ajena$/);
    await expect(page.locator("[data-sesion=ajena]")).toBeVisible();
    await expect(page.locator("[data-sesion=ajena-copia]")).toHaveCount(0);
    await expect(page.getByText("Informe (copia)")).toHaveCount(0);
    expect((await llamadas(page, "delete_session")).map((l) => l.args)).toEqual([{ id: "ajena-copia" }]);
    await expect(campo(page)).toHaveValue("Revisa estos dos");
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveText([/informe\.pdf/, /foto\.png/]);
    expect(await llamadas(page, "send_message")).toHaveLength(0);
    const aviso = page.locator("[data-aviso-turno=error]");
    await expect(aviso).toContainText("no se pudo asociar el archivo a la conversación");
    await expect(aviso).toContainText("Los archivos siguen preparados");

    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.fallarSubidas = false));
    await aviso.getByRole("button", { name: "Reintentar" }).click();
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    expect(envio.args?.sessionId).toBe("ajena-copia");
    expect(envio.args?.message).toContain("Revisa estos dos");
    const enviados = envio.args?.attachments as { name: string; path: string }[];
    expect(enviados.map((a) => [a.name, a.path])).toEqual([
      ["informe.pdf", "/opt/data/work/inbox/informe.pdf"],
      ["foto.png", "/opt/data/work/inbox/foto.png"],
    ]);
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "ajena-copia");
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveCount(0);
    // Sent by the retry, the text given back no longer waits in the field to be sent twice.
    await expect(campo(page)).toHaveValue("");
    await expect(aviso).toHaveCount(0);
    await guardadaVisible(page, respuestaDe(envio.args?.message as string));
  });

  test("uploads that fail otherwise send the files inside the message, each line saying so", async ({ page, pagina }) => {
    await abrirAjena(page, pagina);
    await page.evaluate(
      () => ((window as any).__KAV_FAKE__.estado.fallarSubidas = { kind: "gateway_response", message: "gateway returned 502 for /api/files/upload" }),
    );
    await adjuntarDos(page);
    await enviar(page, "Revisa estos dos");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    expect(envio.args?.sessionId).toBe("ajena-copia");
    expect(String(envio.args?.message).split("\n").slice(0, 2)).toEqual([
      '[Archivo adjunto: "informe.pdf" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      '[Imagen adjunta: "foto.png" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
    ]);
    const enviados = envio.args?.attachments as { name: string; base64: string; data_url: string; path: string }[];
    expect(enviados.map((a) => [a.name, a.path, a.base64.length > 0, a.data_url.startsWith(`data:${a.name.endsWith(".png") ? "image/png" : "application/pdf"};base64,`)])).toEqual([
      ["informe.pdf", "", true, true],
      ["foto.png", "", true, true],
    ]);
    await expect(page.getByText("Envío fallido")).toHaveCount(0);
    await expect(page.locator("[data-composer] [data-adjunto]")).toHaveCount(0);
    await guardadaVisible(page, respuestaDe(envio.args?.message as string));
  });

  test("Cancelar on a queued text adds it to what was typed since", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: { ...guionAgente(agente), steer_stream: { ok: false } } });
    await enviar(page, "Cuéntame la historia [colgado]");
    await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
    await enviar(page, "Y luego el resumen");
    await expect(page.locator("[data-espera=cola]")).toContainText("Y luego el resumen");
    await campo(page).fill("Estaba escribiendo esto");
    await page.locator("[data-espera=cola]").getByRole("button", { name: "Cancelar" }).click();
    await expect(page.locator("[data-espera=cola]")).toHaveCount(0);
    await expect(campo(page)).toHaveValue("Estaba escribiendo esto\n\nY luego el resumen");
  });
});
