// What floats over the chat screen never lies on the composer's controls or the newest message:
// toasts, the pending-action cards, at the default window size and with the browser panel open.
// Also: the pending actions on the welcome screen, a failed upload, a web quote with no
// conversation open, and the faces while a reply is read aloud.
import type { Locator, Page } from "@playwright/test";
import { emitir, llamadas, responder } from "./fakeBridge";
import { abrirChat, type MensajeFalso } from "./chatScreen";
import { expect, test } from "./server";

const ahora = () => new Date().toISOString();
const sesiones = [
  { id: "s1", title: "Presupuesto", updated_at: ahora() },
  { id: "s2", title: "Facturas", updated_at: ahora() },
];
const muchos = (n: number): MensajeFalso[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? "assistant" : "user",
    content: `Mensaje ${i}: ` + "texto de relleno ".repeat(i % 2 ? 12 : 3),
  }));

type Caja = { x: number; y: number; width: number; height: number };
const seCruzan = (a: Caja, b: Caja) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function caja(l: Locator): Promise<Caja> {
  const c = await l.boundingBox();
  if (!c) throw new Error("not on screen");
  return c;
}

/** The part of the newest bubble the list shows (a bubble scrolled out of the list is not "under" anything). */
async function ultimaBurbujaVisible(page: Page): Promise<Caja> {
  return page.evaluate(() => {
    const lista = document.querySelector("[data-lista-mensajes]")!.getBoundingClientRect();
    const burbujas = document.querySelectorAll("[data-lista-mensajes] [data-mensaje]");
    const r = burbujas[burbujas.length - 1].getBoundingClientRect();
    const top = Math.max(r.top, lista.top);
    const bottom = Math.min(r.bottom, lista.bottom);
    return { x: r.left, y: top, width: r.width, height: Math.max(0, bottom - top) };
  });
}

async function sinCruces(page: Page, flotante: Locator) {
  const f = await caja(flotante);
  const controles = await caja(page.locator("[data-composer]"));
  expect(seCruzan(f, controles), "over the composer").toBe(false);
  const ultima = await ultimaBurbujaVisible(page);
  expect(ultima.height, "the newest bubble is in view").toBeGreaterThan(10);
  expect(seCruzan(f, ultima), "over the newest message").toBe(false);
}

const accion = (id: string, extra: Record<string, unknown> = {}) => ({
  tipo: "accion_pendiente",
  id,
  servicios: ["gmail"],
  herramientas: ["GMAIL_SEND_EMAIL"],
  objetivo: "Factura de marzo a Ramón",
  solicitante: "ana",
  caduca_en: 1800,
  ...extra,
});

test.describe("floating over the chat screen", () => {
  test("a failure toast at 1280×820 lies on neither the send button nor the newest message", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: muchos(14) },
      guion: { send_message: { error: { kind: "gateway_response", message: "El servidor respondió 503" } } },
    });
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("Otra pregunta");
    await campo.press("Enter");
    const aviso = page.locator("[role=alert]").filter({ hasText: "Envío fallido" });
    await expect(aviso).toBeVisible();
    await campo.fill("sigo escribiendo");
    await expect(page.getByRole("button", { name: "Enviar", exact: true })).toBeVisible();
    await sinCruces(page, aviso);
    // It sits right above the composer, where the user is looking.
    expect((await caja(aviso)).y + (await caja(aviso)).height).toBeLessThanOrEqual((await caja(page.locator("[data-composer]"))).y + 1);
    await page.screenshot({ path: test.info().outputPath("aviso-oscuro-1280.png") });
  });

  test("pending-action cards and a toast together cover neither each other, the composer nor the newest message", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1", mensajes: { s1: muchos(14) } });
    await emitir(page, "kav:presencia", accion("a1", { contenido: { para: "ramon@ejemplo.es", asunto: "Factura" } }));
    const tarjeta = page.locator("[data-accion=a1]");
    await expect(tarjeta).toBeVisible();
    // The service's brand tile, and content given as one object still offers to show it.
    await expect(tarjeta.locator("[data-marca=gmail]")).toBeVisible();
    await tarjeta.getByRole("button", { name: "Ver qué va a enviar" }).click();
    await expect(tarjeta).toContainText("para: ramon@ejemplo.es");
    await sinCruces(page, tarjeta);

    await responder(page, "decidir_accion", { error: { kind: "gateway_response", message: "fallo" } });
    await tarjeta.getByRole("button", { name: "Sí, esta vez" }).click();
    const aviso = page.locator("[role=alert]").filter({ hasText: "No se pudo guardar tu respuesta" });
    await expect(aviso).toBeVisible();
    await sinCruces(page, aviso);
    expect(seCruzan(await caja(aviso), await caja(tarjeta.getByRole("button", { name: "No", exact: true })))).toBe(false);
    await tarjeta.getByRole("button", { name: "No", exact: true }).click({ trial: true });
  });

  test("with the browser panel open the cards stay out of the composer and the newest message", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: muchos(10) },
      guion: { navegador_abrir: { ok: null }, navegador_colocar: { ok: null }, navegador_historial: { ok: { atras: false, adelante: false } } },
    });
    await page.locator("[data-vista=navegador]").click();
    await expect(page.locator("[data-navegador-boton=seleccion]")).toBeVisible();
    await emitir(page, "kav:presencia", accion("a2"));
    const tarjeta = page.locator("[data-accion=a2]");
    await expect(tarjeta).toBeVisible();
    await sinCruces(page, tarjeta);
    await page.screenshot({ path: test.info().outputPath("acciones-navegador-1280.png") });
  });

  test("on the welcome screen actions are shown, and expired ones leave", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat", ui: { theme: "light" } });
    await emitir(page, "kav:presencia", accion("a3", { caduca_en: 3 }));
    await emitir(page, "kav:presencia", accion("a4"));
    await expect(page.locator("[data-accion=a3]")).toBeVisible();
    await expect(page.locator("[data-accion=a4]")).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("bienvenida-acciones-claro.png") });
    // They wait for up to half an hour: two of them take one short row above the composer, not
    // a block of the screen (at 960 px too, where they stack).
    for (const [ancho, alto] of [[1280, 100], [960, 100]] as const) {
      await page.setViewportSize({ width: ancho, height: 820 });
      const panel = (await page.locator("[data-panel-acciones]").boundingBox())!;
      expect(panel.height, `${ancho} px`).toBeLessThanOrEqual(alto);
      await page.screenshot({ path: `/tmp/stream-shots/acciones-bienvenida-${ancho}.png` });
    }
    await expect(page.locator("[data-accion=a3]")).toBeHidden({ timeout: 8000 });
    await expect(page.locator("[data-accion=a4]")).toBeVisible();
  });
});

test.describe("attachments whose upload fails", () => {
  test("the message goes with the file inside it, saying so, and the composer empties", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      guion: { upload_attachment: { error: { kind: "gateway_response", message: "HTTP 500" } } },
    });
    await page.locator("[data-selector-archivos]").setInputFiles([
      { name: "informe.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 prueba") },
    ]);
    await expect(page.locator('[data-adjunto="informe.pdf"]')).toBeVisible();
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("Revisa el informe");
    await campo.press("Enter");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    expect(envio.args?.message).toBe(
      '[Archivo adjunto: "informe.pdf" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]\n\nRevisa el informe',
    );
    const [adjunto] = envio.args?.attachments as { base64: string; data_url: string; path: string }[];
    expect(Buffer.from(adjunto.base64, "base64").toString()).toBe("%PDF-1.4 prueba");
    expect(adjunto.data_url).toBe(`data:application/pdf;base64,${adjunto.base64}`);
    expect(adjunto.path).toBe("");
    await expect(page.locator("[role=alert]").filter({ hasText: "Envío fallido" })).toHaveCount(0);
    await expect(page.locator('[data-adjunto="informe.pdf"]')).toHaveCount(0);
    await expect(page.locator("[data-composer] textarea")).toHaveValue("");
  });
});

test.describe("a web quote with no conversation open", () => {
  test("lands in a conversation's draft instead of being lost", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat",
      guion: {
        navegador_abrir: { ok: null },
        navegador_colocar: { ok: null },
        navegador_historial: { ok: { atras: false, adelante: false } },
        navegador_capturar_seleccion: { ok: { url: "https://ejemplo.es/precios", titulo: "Precios", texto: "Plan básico: 10 €", recortado: false } },
      },
    });
    await expect(page.locator("[data-bienvenida]")).toBeVisible();
    await page.locator("[data-vista=navegador]").click();
    await page.locator("[data-navegador-boton=seleccion]").click();
    await expect(page.getByText("Añadido al borrador. Revísalo antes de enviarlo.")).toBeVisible();
    const campo = page.locator("[data-composer] textarea");
    await expect(campo).toHaveValue(/Plan básico: 10 €/);
    await expect(campo).toHaveValue(/\[cita-web\] Desde la web/);
  });
});

test.describe("faces while a reply is read aloud", () => {
  test("the header face and the reply's face speak; the header face follows the pointer", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "u1", role: "user", content: "Hola" }, { id: "r1", role: "assistant", content: "Buenos días, ¿en qué te ayudo?" }] },
    });
    // No voice service here: the web view's own synthesis speaks, and is made to take its time.
    await page.evaluate(() => {
      const voz = window.speechSynthesis;
      voz.speak = (u: SpeechSynthesisUtterance) => setTimeout(() => u.onend?.(new Event("end") as SpeechSynthesisEvent), 4000) as unknown as void;
    });
    const cabecera = page.locator("[data-pantalla=chat] main [data-avatar-widget]").first();
    const deLaRespuesta = page.locator("[data-mensaje=r1] [data-avatar-widget]");
    await expect(cabecera).not.toHaveAttribute("data-hablando", "true");
    await page.locator("[data-mensaje=r1]").hover();
    await page.locator("[data-mensaje=r1]").getByRole("button", { name: "Escuchar en voz alta" }).click();
    await expect(cabecera).toHaveAttribute("data-hablando", "true", { timeout: 20_000 });
    await expect(deLaRespuesta).toHaveAttribute("data-hablando", "true");
    await expect(cabecera).not.toHaveAttribute("data-hablando", "true", { timeout: 10_000 });

    const c = await caja(cabecera);
    await page.mouse.move(c.x + c.width / 2 + 300, c.y + c.height / 2);
    await expect(cabecera).toHaveAttribute("data-mirada", /^0\.8/);
  });

  test("the welcome face is awake, not drowsy, when the screen opens", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat" });
    const cara = page.locator("[data-empezar] [data-avatar-widget]");
    await expect(cara).toHaveAttribute("data-estado", "idle");
  });
});

test.describe("the views rail", () => {
  test("counts the notes of the signed-in account beside Espacios", async ({ page, pagina }) => {
    await page.addInitScript(() =>
      localStorage.setItem(
        "kav_vozedav_notes_v2:" + encodeURIComponent("vantorel:ana"),
        JSON.stringify({ folders: [], notes: [{ id: "n1", title: "Acta", content: "a" }, { id: "n2", title: "Ideas", content: "b" }], pendingFolderDeletes: [] }),
      ),
    );
    await abrirChat(page, pagina, { sesiones, ruta: "/chat" });
    await expect(page.locator("[data-contador=espacios]")).toHaveText("2");
  });
});
