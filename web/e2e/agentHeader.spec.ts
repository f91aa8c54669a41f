// The agent header above a scrolled message list, as the user sees it: the face, its shadow and
// its moves, the name and the badge all end above the list's top edge, so a message scrolled
// under that edge is cut there and never drawn under or over the header.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { expect, test } from "./server";

const hoy = () => new Date().toISOString();
const mensajes = Array.from({ length: 30 }, (_, i) => ({
  id: `m${i}`,
  role: (i % 2 ? "assistant" : "user") as "user" | "assistant",
  content: `Mensaje ${i}: ` + "una línea más del presupuesto trimestral ".repeat(6),
  created_at: new Date(Date.now() - (30 - i) * 60_000).toISOString(),
}));

/** Puts a message across the list's top edge, half above it and half below. */
async function cortarMensaje(page: Page) {
  await page.evaluate(() => {
    const lista = document.querySelector<HTMLElement>("[data-lista-mensajes]")!;
    const filas = [...lista.querySelectorAll<HTMLElement>("[data-rol=user]")];
    const fila = filas[Math.floor(filas.length / 2)];
    const r = fila.getBoundingClientRect();
    lista.scrollTop += r.top + r.height / 2 - lista.getBoundingClientRect().top;
  });
}

/**
 * Over some frames, the lowest point the header reaches: its boxes (name, badge, face) and the
 * area the face's filters may paint (its drop shadow), taken from each filter's region around the
 * shape it shades, where the face is drawn at that frame (breathing, looking at the pointer).
 */
async function alcance(page: Page, ms: number) {
  return page.evaluate(async (duracion) => {
    const cab = document.querySelector<HTMLElement>("[data-cabecera-agente]")!;
    const lista = document.querySelector<HTMLElement>("[data-lista-mensajes]")!;
    let cajas = 0;
    let pintura = 0;
    const medir = () => {
      for (const e of cab.querySelectorAll("*")) if (!e.closest("svg") || e.tagName === "svg") cajas = Math.max(cajas, e.getBoundingClientRect().bottom);
      for (const e of cab.querySelectorAll<SVGGraphicsElement>("svg [filter]")) {
        const id = /url\(#(.+)\)/.exec(e.getAttribute("filter") ?? "")?.[1];
        const f = id && document.getElementById(id);
        const m = e.getScreenCTM();
        if (!f || !m) continue;
        const b = e.getBBox();
        const pc = (a: string, pordefecto: number) => (f.getAttribute(a) ? parseFloat(f.getAttribute(a)!) / 100 : pordefecto);
        const y = b.y + pc("y", -0.1) * b.height;
        const x = b.x + pc("x", -0.1) * b.width;
        const w = pc("width", 1.2) * b.width;
        const h = pc("height", 1.2) * b.height;
        for (const [px, py] of [[x, y + h], [x + w, y + h]]) pintura = Math.max(pintura, new DOMPoint(px, py).matrixTransform(m).y);
      }
    };
    const fin = performance.now() + duracion;
    while (performance.now() < fin) {
      medir();
      await new Promise(requestAnimationFrame);
    }
    return { cajas, pintura, borde: lista.getBoundingClientRect().top };
  }, ms);
}

/** What the user's pointer finds just under the header, across the column: the list's content. */
const bajoLaCabecera = (page: Page) =>
  page.evaluate(() => {
    const lista = document.querySelector<HTMLElement>("[data-lista-mensajes]")!;
    const r = lista.getBoundingClientRect();
    const fuera: string[] = [];
    for (let x = r.left + 4; x < r.right - 4; x += 16) {
      const e = document.elementFromPoint(x, r.top + 1);
      if (!e || !lista.contains(e)) fuera.push(`${Math.round(x)}: ${e?.tagName.toLowerCase()}`);
    }
    return fuera;
  });

for (const { ventana, panel } of [
  { ventana: 1280, panel: 0 },
  { ventana: 960, panel: 0 },
  { ventana: 1280, panel: 896 },
])
  test(`the agent header stays above a scrolled list in a ${ventana} px window${panel ? ` beside a ${panel} px browser panel` : ""}`, async ({ page, pagina }) => {
    test.setTimeout(60_000);
    await page.setViewportSize({ width: ventana, height: 720 });
    if (panel) await page.addInitScript((a) => localStorage.setItem("kav_navegador_ancho", String(a)), panel);
    await abrirChat(page, pagina, {
      ruta: "/chat/s1",
      sesiones: [{ id: "s1", title: "Presupuesto trimestral", updated_at: hoy() }],
      mensajes: { s1: mensajes },
      guion: panel ? { navegador_crear: { ok: null }, navegador_navegar: { ok: null }, navegador_colocar: { ok: null }, navegador_cerrar: { ok: null } } : {},
    });
    if (panel) {
      await emitir(page, "navegador:nueva", { label: "x", url: "https://example.com/" });
      await expect(page.locator("[data-navegador-panel]")).toBeVisible();
    }
    // The list draws the messages near the view; it holds all of them, the newest drawn.
    await expect(page.locator("[data-lista-mensajes] [aria-setsize]").first()).toHaveAttribute("aria-setsize", String(mensajes.length));
    await expect(page.locator("[data-lista-mensajes] [data-rol]").filter({ hasText: "Mensaje 29:" })).toBeVisible();
    await expect.poll(() => page.locator("[data-lista-mensajes] [data-rol=user]").count()).toBeGreaterThan(2);
    await cortarMensaje(page);
    // The face looks down at a pointer over the list, as it does while the user reads.
    const lista = (await page.locator("[data-lista-mensajes]").boundingBox())!;
    await page.mouse.move(lista.x + 40, lista.y + lista.height - 20, { steps: 4 });
    const a = await alcance(page, 2500);
    expect(a.pintura, JSON.stringify(a)).toBeGreaterThan(0);
    expect(a.cajas, JSON.stringify(a)).toBeLessThanOrEqual(a.borde);
    expect(a.pintura, JSON.stringify(a)).toBeLessThanOrEqual(a.borde);
    expect(await bajoLaCabecera(page)).toEqual([]);
    await page.screenshot({ path: `/tmp/stream-shots/cabecera-${ventana}-${panel}.png` });
  });
