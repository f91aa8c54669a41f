// The notes panel's frame and page view against the fake bridge: what a page opens with, the
// top bar (a window drag area with a way back to the chat), the title box, linking after a
// dismissed "[[" picker, and the tag filter's text.
import type { Page } from "@playwright/test";
import { abrirEspacios } from "./fakeNotesPanel";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

async function nuevaPagina(page: Page, titulo: string) {
  await page.locator("[data-nueva-pagina]").first().click();
  await page.getByLabel("Título de la página").fill(titulo);
  await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 15_000 });
}

const visual = (page: Page) => page.locator('[data-editor="visual"] .ProseMirror');
const crudo = (page: Page) => page.locator('[data-editor="crudo"]');
const dividida = (page: Page) => page.getByRole("button", { name: "Alternar vista dividida" });

test.describe("notes panel", () => {
  test("a page opens in the visual editor alone; both show with split view or a protected page", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await nuevaPagina(page, "Notas sueltas");
    await expect(visual(page)).toBeVisible();
    await expect(crudo(page)).toBeHidden();
    await expect(dividida(page)).toHaveAttribute("aria-pressed", "false");

    await dividida(page).click();
    await expect(crudo(page)).toBeVisible();
    await crudo(page).locator(".cm-content").click();
    await page.keyboard.insertText("::: aviso\nCuidado\n:::");
    await expect(page.getByText("Este documento contiene formato que aún no podemos editar visualmente")).toBeVisible();
    // Split off again: a protected page still shows the Markdown, the only way to edit it.
    await dividida(page).click();
    await expect(crudo(page)).toBeVisible();
    await expect(visual(page)).toHaveAttribute("contenteditable", "false");
  });

  test("a new page says where to type; a task item's box and text share one line; the card shows no box marks", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await nuevaPagina(page, "Compras");
    const pista = page.locator("[data-pista-vacia]");
    await expect(pista).toHaveText("Empieza a escribir o pulsa «[[» para enlazar otra página…");
    await visual(page).click();
    await page.keyboard.type("Hoy");
    await expect(pista).toHaveCount(0);
    await dividida(page).click();
    await crudo(page).locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.insertText("\n\n- [ ] comprar pan\n- [x] llamar a Luis");
    const item = visual(page).locator("li").filter({ hasText: "comprar pan" });
    await expect(item).toBeVisible();
    const caja = (await item.locator('input[type="checkbox"]').boundingBox())!;
    const texto = (await item.locator("p").boundingBox())!;
    expect(texto.x).toBeGreaterThan(caja.x + caja.width - 1);
    expect(Math.abs(texto.y + texto.height / 2 - (caja.y + caja.height / 2))).toBeLessThan(texto.height);
    await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 15_000 });
    await page.getByRole("button", { name: "Volver a las páginas" }).click();
    await expect(page.locator("[data-extracto]").filter({ hasText: "comprar pan" })).toHaveText("Hoy comprar pan llamar a Luis");
  });

  test("the top bar moves the window, its Chat button goes back to the chat, and the title grows", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await nuevaPagina(page, "Corto");
    const barra = page.locator("[data-barra-notas]");
    await expect(barra).toHaveCSS("height", "44px");
    // A press on the bar, and on the breadcrumb's text in it, starts a window move.
    const caja = (await barra.boundingBox())!;
    await page.mouse.move(caja.x + caja.width * 0.6, caja.y + caja.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    const miga = (await page.locator("[data-migas]").getByText("Corto").boundingBox())!;
    await page.mouse.click(miga.x + miga.width / 2, miga.y + miga.height / 2);
    await expect.poll(async () => (await llamadas(page, "window_start_dragging")).length).toBe(2);

    const titulo = page.locator("[data-titulo-pagina]");
    const unaFila = (await titulo.boundingBox())!.height;
    await titulo.fill("Un título bastante largo que no cabe en una sola fila del cuadro de título de la página abierta ahora");
    await expect.poll(async () => (await titulo.boundingBox())!.height).toBeGreaterThan(unaFila * 1.5);
    const { alto, visible } = await titulo.evaluate((el) => ({ alto: el.scrollHeight, visible: el.clientHeight }));
    expect(alto).toBeLessThanOrEqual(visible);
    await titulo.fill("Corto");
    await expect.poll(async () => Math.round((await titulo.boundingBox())!.height)).toBe(Math.round(unaFila));

    await barra.getByRole("button", { name: "Chat" }).click();
    await expect(page.getByRole("dialog", { name: "Espacios" })).toBeHidden();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  });

  test('linking from the toolbar after a dismissed "[[" picker leaves no "[[" behind', async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await nuevaPagina(page, "Destino");
    await nuevaPagina(page, "Origen");
    await visual(page).click();
    await page.keyboard.type("Ver [[");
    const selector = page.locator("[data-selector-enlace]");
    await expect(selector).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(selector).toBeHidden();
    await visual(page).click();
    await page.keyboard.press("End");
    await page.getByRole("button", { name: "Enlazar página" }).click();
    await selector.getByRole("button", { name: /Destino/ }).click();
    await expect(selector).toBeHidden();
    await expect(visual(page).locator("a")).toHaveText("Destino");
    await expect(visual(page)).not.toContainText("[[");
    await dividida(page).click();
    await expect(crudo(page)).toContainText("Ver [Destino](kav-note://");
    await expect(crudo(page)).not.toContainText("[[");
  });

  for (const tema of ["light", "dark"] as const) {
    test(`${tema} theme: the tag filter shows "Todas las etiquetas" whole`, async ({ page, pagina }) => {
      await abrirEspacios(page, pagina, { theme: tema });
      const filtro = page.locator("[data-filtro-etiquetas]");
      await expect(filtro).toBeVisible();
      const { ancho, texto, relleno } = await filtro.evaluate((el: HTMLSelectElement) => {
        const cs = getComputedStyle(el);
        const ctx = document.createElement("canvas").getContext("2d")!;
        ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        return {
          ancho: el.clientWidth,
          texto: ctx.measureText(el.options[el.selectedIndex].text).width,
          relleno: parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight),
        };
      });
      expect(await filtro.evaluate((el: HTMLSelectElement) => el.options[el.selectedIndex].text)).toBe("Todas las etiquetas");
      expect(ancho - relleno).toBeGreaterThanOrEqual(Math.floor(texto));
      expect(await filtro.evaluate((el) => getComputedStyle(el).appearance)).toBe("none");
      await page.screenshot({ path: `test-results/notas-inicio-${tema}.png` });
    });
  }
});

test.describe("narrow windows", () => {
  for (const tema of ["light", "dark"] as const) {
    test(`${tema} theme: at 600 pixels a page's context menu is a bottom sheet with tall items`, async ({ page, pagina }) => {
      await page.setViewportSize({ width: 600, height: 760 });
      await abrirEspacios(page, pagina, { theme: tema });
      const navegacion = page.getByRole("button", { name: "Abrir la navegación" });
      await navegacion.click();
      await nuevaPagina(page, "Apuntes");
      await navegacion.click();
      const fila = page.locator("[data-panel-notas] aside").getByText("Apuntes").first();
      await fila.click({ button: "right" });
      const menu = page.locator("[data-menu-pagina]");
      await expect(menu).toBeVisible();
      const caja = (await menu.boundingBox())!;
      // 12 pixels from the bottom; as wide as the window less 12 on each side, at most 420, centred.
      expect(Math.round(caja.y + caja.height)).toBe(760 - 12);
      expect(Math.round(caja.width)).toBe(Math.min(600 - 24, 420));
      expect(Math.round(caja.x)).toBe(Math.round((600 - caja.width) / 2));
      expect(await menu.evaluate((el) => getComputedStyle(el).borderTopLeftRadius)).toBe(
        await menu.evaluate(() => `${1.25 * parseFloat(getComputedStyle(document.documentElement).fontSize)}px`),
      );
      const alto = await menu.locator("[role=menuitemcheckbox], [role=menuitemradio], [role=menuitem]").first().evaluate((el) => el.getBoundingClientRect().height);
      expect(alto).toBeGreaterThanOrEqual(2.25 * (await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize))) - 0.5);
      await page.screenshot({ path: `test-results/hoja-menu-${tema}.png` });
    });
  }
});
