// The chat column beside a wide browser panel (up to 70 % of the window), as the user sees it:
// the composer keeps a field to type in, words are not broken letter by letter, and nothing of
// the column lies over the panel.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { expect, test } from "./server";

const hoy = () => new Date().toISOString();
const LARGO = "Te preparo el presupuesto trimestral con las previsiones de facturación y los costes de personal revisados";

async function abrirConPanel(page: Page, pagina: string, ancho: number, ventana = 1280) {
  await page.setViewportSize({ width: ventana, height: 820 });
  await page.addInitScript((a) => localStorage.setItem("kav_navegador_ancho", String(a)), ancho);
  await abrirChat(page, pagina, {
    ruta: "/chat/s1",
    sesiones: [{ id: "s1", title: "Presupuesto trimestral de la empresa", updated_at: hoy() }],
    mensajes: { s1: [{ id: "u1", role: "user", content: LARGO }, { id: "a1", role: "assistant", content: LARGO + ". ¿Quieres que lo envíe?" }] },
    guion: { navegador_crear: { ok: null }, navegador_navegar: { ok: null }, navegador_colocar: { ok: null }, navegador_cerrar: { ok: null } },
  });
  await emitir(page, "navegador:nueva", { label: "x", url: "https://example.com/" });
  await expect(page.locator("[data-navegador-panel]")).toBeVisible();
}

// Every element of the chat screen that is drawn: none may reach into the panel.
async function invasores(page: Page, limite: number) {
  return page.evaluate((x) => {
    const fuera: string[] = [];
    for (const e of document.querySelectorAll("[data-pantalla=chat] *")) {
      // The invisible strip along the window's top edge moves the window, over the panel too.
      if (e.closest("[data-navegador-panel], [data-franja-superior]")) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === "hidden") continue;
      if (r.right > x + 1) fuera.push(`${e.tagName.toLowerCase()}.${String(e.className).slice(0, 40)} ${Math.round(r.right)}`);
    }
    return fuera.slice(0, 5);
  }, limite);
}

const temas = async (page: Page, nombre: string) => {
  for (const tema of ["light", "dark"]) {
    await page.evaluate((t) => {
      document.documentElement.classList.toggle("dark", t === "dark");
      document.documentElement.classList.toggle("light", t === "light");
    }, tema);
    await page.screenshot({ path: `/tmp/stream-shots/${nombre}-${tema}.png` });
  }
};

for (const [ventana, panel] of [[1280, 896], [1280, 680], [960, 672]] as const)
  test(`the chat column beside a browser panel of ${panel} px in a ${ventana} px window`, async ({ page, pagina }) => {
    test.setTimeout(90_000);
    await abrirConPanel(page, pagina, panel, ventana);
    const caja = (await page.locator("[data-navegador-panel]").boundingBox())!;
    expect(Math.round(caja.width)).toBe(panel);
    await temas(page, `panel-${panel}-en-${ventana}`);

    // The composer keeps a field to type in, and the conversation a column to read.
    const campo = (await page.locator("[data-composer] textarea").boundingBox())!;
    expect(campo.width).toBeGreaterThanOrEqual(120);
    const respuesta = (await page.locator('[data-mensaje="a1"]').boundingBox())!;
    expect(respuesta.width).toBeGreaterThanOrEqual(200);
    // A word is never split over lines: the reply's longest word is on one line.
    const alturaDePalabra = await page.locator('[data-mensaje="a1"]').evaluate((m) => {
      const walker = document.createTreeWalker(m, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const i = n.textContent!.indexOf("facturación");
        if (i < 0) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + "facturación".length);
        return r.getClientRects().length;
      }
      return -1;
    });
    expect(alturaDePalabra).toBe(1);
    expect(await invasores(page, caja.x)).toEqual([]);
  });

test("asking for the sessions beside a wide panel narrows the panel so both fit", async ({ page, pagina }) => {
  test.setTimeout(90_000);
  await abrirConPanel(page, pagina, 896);
  await expect(page.locator("[data-columna-sesiones]")).toHaveAttribute("data-columna-sesiones", "cerrada");
  await page.getByRole("button", { name: "Mostrar sesiones" }).click();
  await expect(page.locator("[data-columna-sesiones]")).toHaveAttribute("data-columna-sesiones", "abierta");
  const caja = (await page.locator("[data-navegador-panel]").boundingBox())!;
  const columna = (await page.locator("[data-columna-sesiones]").boundingBox())!;
  expect(caja.x - (columna.x + columna.width)).toBeGreaterThanOrEqual(360);
  expect(await invasores(page, caja.x)).toEqual([]);
  await temas(page, "panel-con-sesiones");
});

// The conversation search's placeholder reads whole in the sessions column, in every language.
test("the search field's placeholder is not cut", async ({ page, pagina }) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 960, height: 720 });
  await abrirChat(page, pagina, { sesiones: [{ id: "s1", title: "Presupuesto", updated_at: hoy() }] });
  const campo = page.getByRole("textbox", { name: "Buscar en tus conversaciones…" });
  const cabe = () =>
    campo.evaluate((i: HTMLInputElement) => {
      const s = getComputedStyle(i);
      const c = document.createElement("canvas").getContext("2d")!;
      c.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const hueco = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      return { texto: i.placeholder, ancho: c.measureText(i.placeholder).width, hueco };
    });
  const r = await cabe();
  expect(r.texto).toBe("Buscar en tus conversaciones…");
  expect(r.ancho, JSON.stringify(r)).toBeLessThanOrEqual(r.hueco);
  await temas(page, "busqueda-960");
});
