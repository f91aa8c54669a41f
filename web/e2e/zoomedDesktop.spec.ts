// A desktop whose text scaling makes the web view zoom the whole page: at 1.5 times the
// smallest window (960 × 600) is a page of 640 × 400, and 1100 × 700 one of 733 × 467. Every
// screen still works there: nothing overflows the window sideways, the sessions column keeps
// its conversations and whole labels, the settings keep their window buttons and readable fields,
// and the approval and pending-action cards leave the conversation most of its room without a
// scroll bar of their own beside the conversation's.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { emitir, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const hoy = () => new Date().toISOString();
const muchos = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    role: (i % 2 ? "assistant" : "user") as "assistant" | "user",
    content: i % 2 ? `Respuesta ${i}: las ventas del trimestre suben un ${i} % frente al anterior.` : `Pregunta ${i}`,
    created_at: hoy(),
  }));
const estado = {
  ruta: "/chat/s1",
  sesiones: [
    { id: "s1", title: "Informe trimestral de ventas y previsiones", updated_at: hoy(), preview: "¿Lo resumes?" },
    { id: "s2", title: "Viaje a Lisboa", updated_at: hoy(), preview: "Billetes" },
    { id: "s3", title: "Presupuesto de la reforma", updated_at: hoy(), preview: "Cocina" },
  ],
  mensajes: { s1: muchos(12) },
  guion: {
    send_message: { ok: null },
    streams_en_marcha: { ok: [] },
  },
};

const accion = (id: string, objetivo: string) => ({
  tipo: "accion_pendiente",
  id,
  servicios: ["gmail"],
  herramientas: ["GMAIL_SEND_EMAIL"],
  objetivo,
  solicitante: "ana",
  caduca_en: 1800,
});

// Zoomed window sizes, as page sizes (window ÷ 1.5).
const TAMANOS = [
  { nombre: "960 × 600", width: 640, height: 400 },
  { nombre: "1100 × 700", width: 733, height: 467 },
] as const;

/** What is cut: the page wider than the window, and every label whose text does not fit its box. */
async function cortes(page: Page, etiquetas: string) {
  return page.evaluate((sel) => {
    const d = document.documentElement;
    const cortadas: string[] = [];
    for (const e of document.querySelectorAll<HTMLElement>(sel)) {
      if (e.offsetWidth === 0 || e.closest("[aria-hidden=true]")) continue;
      if (e.scrollWidth > e.clientWidth + 1) cortadas.push(`${(e.textContent || "").trim()} (${e.scrollWidth} > ${e.clientWidth})`);
    }
    return { desborde: d.scrollWidth - d.clientWidth, cortadas };
  }, etiquetas);
}

/** The element's box lies inside the window. */
async function enLaVentana(page: Page, selector: string) {
  const caja = await page.locator(selector).first().boundingBox();
  const v = page.viewportSize()!;
  return !!caja && caja.x >= 0 && caja.y >= 0 && caja.x + caja.width <= v.width + 0.5 && caja.y + caja.height <= v.height + 0.5;
}

const temas = async (page: Page, nombre: string) => {
  for (const tema of ["dark", "light"]) {
    await page.evaluate((t) => {
      document.documentElement.classList.toggle("dark", t === "dark");
      document.documentElement.classList.toggle("light", t === "light");
    }, tema);
    await page.screenshot({ path: test.info().outputPath(`${nombre}-${tema}.png`) });
  }
  await page.evaluate(() => {
    document.documentElement.classList.add("dark");
    document.documentElement.classList.remove("light");
  });
};

for (const t of TAMANOS) {
  test.describe(`a ${t.nombre} window at 1.5×`, () => {
    test.beforeEach(async ({ page }) => page.setViewportSize({ width: t.width, height: t.height }));

    test("the chat screen: no sideways overflow, the conversations in view, whole labels", async ({ page, pagina }) => {
      await abrirChat(page, pagina, estado);
      await page.locator('[data-mensaje="m11"]').waitFor();
      await temas(page, `chat-${t.width}`);
      const r = await cortes(page, "[data-columna-sesiones] [data-vista] > span:not([data-contador]), [data-columna-sesiones] footer *");
      expect(r.desborde).toBe(0);
      expect(r.cortadas).toEqual([]);
      // The conversation list has room for rows, not a sliver under the views.
      for (const id of ["s1", "s2", "s3"]) expect(await enLaVentana(page, `[data-sesion="${id}"]`), id).toBe(true);
      // Every view is still one press away, with its name (shown or as the button's name).
      for (const v of ["chat", "automatizaciones", "archivos", "espacios", "kanban", "vault", "recetas", "navegador"]) {
        const b = page.locator(`[data-vista=${v}]`);
        expect(await enLaVentana(page, `[data-vista=${v}]`), v).toBe(true);
        expect(await b.evaluate((e) => (e.getAttribute("aria-label") || e.textContent || "").trim().length > 0), v).toBe(true);
      }
      // The conversation keeps a column to read and the window its buttons.
      expect((await page.locator('[data-mensaje="m11"]').boundingBox())!.width).toBeGreaterThanOrEqual(200);
      expect(await enLaVentana(page, "[data-controles-ventana]")).toBe(true);
      expect(await enLaVentana(page, "[data-composer] textarea")).toBe(true);
    });

    test("the settings: window buttons in the header, fields readable, section names not cut", async ({ page, pagina }) => {
      await abrirChat(page, pagina, estado);
      await page.locator("[data-abrir-ajustes]").click();
      await page.locator("[data-panel-ajustes]").waitFor();
      await temas(page, `ajustes-${t.width}`);
      const panel = page.locator("section[role=dialog]");
      for (const nombre of ["Minimizar", "Maximizar", "Cerrar"]) {
        const b = panel.getByRole("button", { name: nombre, exact: true });
        await expect(b).toBeVisible();
        const caja = (await b.boundingBox())!;
        expect(caja.x + caja.width, nombre).toBeLessThanOrEqual(t.width);
      }
      await expect(panel.getByRole("button", { name: /Volver al chat/ })).toBeVisible();
      const r = await cortes(page, "[data-seccion-nav], [data-seccion-nav] span, section[role=dialog] header h2, section[role=dialog] header button");
      expect(r.desborde).toBe(0);
      expect(r.cortadas).toEqual([]);
      // A field's words keep their lines: its description is not a column of single words, and its
      // control is whole inside the panel.
      const fila = await page.locator("[data-seccion-ajustes=ui] [role=radiogroup]").first().evaluate((g) => {
        const ayuda = g.parentElement!.querySelector(".text-xs") as HTMLElement;
        const caja = g.getBoundingClientRect(), panel = g.closest("[data-panel-ajustes]")!.getBoundingClientRect();
        return { ayuda: ayuda.getBoundingClientRect().width, derecha: caja.right, limite: panel.right, ancho: g.scrollWidth - g.clientWidth };
      });
      expect(fila.ayuda).toBeGreaterThanOrEqual(180);
      expect(fila.derecha).toBeLessThanOrEqual(fila.limite + 0.5);
      expect(fila.ancho).toBeLessThanOrEqual(0);
      // Every section can be reached and read.
      for (const s of ["novedades", "personalizacion", "tags", "session", "ui"]) {
        await page.locator(`[data-seccion-nav=${s}]`).click();
        await expect(page.locator(`[data-seccion-nav=${s}][aria-current=page]`)).toBeVisible();
        expect((await cortes(page, "[data-panel-ajustes] h3")).desborde, s).toBe(0);
      }
    });

    test("approval and pending-action cards leave the conversation most of its room, with no scroll bar of their own", async ({ page, pagina }) => {
      await abrirChat(page, pagina, estado);
      await page.locator('[data-mensaje="m11"]').waitFor();
      await emitir(page, "kav:presencia", accion("a1", "Factura de marzo a Ramón"));
      await emitir(page, "kav:presencia", accion("a2", "Presupuesto a la comunidad"));
      await emitir(page, "kav:presencia", accion("a3", "Recordatorio a Lucía"));
      await expect(page.locator("[data-accion=a1]")).toBeVisible();
      const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
      await campo.fill("Limpia la carpeta");
      await campo.press("Enter");
      await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
      await emitir(page, "chat:stream:s1", {
        runId: "run-1",
        event: { type: "approval.request", run_id: "g-7", request_id: "q-1", choices: ["once", "session", "deny"], command: "rm -rf /opt/data/work/tmp", pattern_keys: ["rm"] },
      });
      const tarjeta = page.getByRole("alertdialog", { name: "Kav quiere hacer algo que puede ser delicado" });
      await expect(tarjeta).toBeVisible();
      await temas(page, `tarjetas-${t.width}`);

      const m = await page.evaluate(() => {
        const lista = document.querySelector("[data-lista-mensajes]") as HTMLElement;
        // The conversation: everything under its title bar.
        const columna = document.querySelector("[data-composer]")!.closest(".flex-col.min-h-0")!.getBoundingClientRect();
        const panel = document.querySelector("[data-panel-acciones]") as HTMLElement;
        const aprobacion = document.querySelector("[data-aprobacion]") as HTMLElement;
        return {
          columna: columna.height,
          lista: lista.getBoundingClientRect().height,
          panel: panel.getBoundingClientRect().height,
          panelSube: panel.scrollHeight - panel.clientHeight,
          aprobacion: aprobacion.getBoundingClientRect().height,
          desborde: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        };
      });
      expect(m.desborde).toBe(0);
      // The pending actions take a strip, not half the conversation, and scroll no bar of their own.
      expect(m.panel).toBeLessThanOrEqual(m.columna / 4);
      expect(m.panelSube).toBeLessThanOrEqual(0);
      // The approval card, with the pending actions and the composer, leaves the messages a third
      // of the conversation, and the card alone is not half of it.
      expect(m.aprobacion).toBeLessThanOrEqual(m.columna / 2);
      expect(m.lista).toBeGreaterThanOrEqual(m.columna / 3);
      // Each card can still be answered.
      await tarjeta.getByRole("button", { name: "Permitir una vez" }).scrollIntoViewIfNeeded();
      await expect(tarjeta.getByRole("button", { name: "Permitir una vez" })).toBeInViewport();
      for (const id of ["a1", "a2", "a3"]) {
        const c = page.locator(`[data-accion=${id}]`);
        await c.scrollIntoViewIfNeeded();
        await expect(c.getByRole("button", { name: "Sí, esta vez" })).toBeInViewport();
      }
    });
  });
}
