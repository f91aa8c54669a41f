import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

test.describe("overlay stack", () => {
  test("Escape typed in a text field of an open panel stays in the field; outside it closes the panel", async ({ page, pagina }) => {
    await abrirChat(page, pagina);
    await page.locator("[data-abrir-ajustes]").click();
    const panel = page.locator("[data-panel-ajustes]");
    await expect(panel).toBeVisible();
    await page.locator("[data-seccion-nav=tags]").click();
    await panel.getByRole("button", { name: "Nueva etiqueta" }).click();
    const campo = panel.getByPlaceholder("Ej. Facturas, Trabajo, Proyecto...");
    await campo.fill("cliente");
    await campo.press("Escape");
    await expect(panel).toBeVisible();
    await page.waitForTimeout(300); // an exit animation would have begun by now
    await expect(panel).toBeVisible();

    await campo.blur();
    await page.keyboard.press("Escape");
    await expect(panel).toBeHidden();
  });

  test("the back gesture closes the open panel and leaves the route; the panel's own button goes back one entry", async ({ page, pagina }) => {
    await abrirChat(page, pagina);
    const ruta = await page.evaluate(() => location.hash);
    await page.locator("[data-abrir-ajustes]").click();
    const panel = page.locator("[data-panel-ajustes]");
    await expect(panel).toBeVisible();
    await page.goBack();
    await expect(panel).toBeHidden();
    expect(await page.evaluate(() => location.hash)).toBe(ruta);

    await page.locator("[data-abrir-ajustes]").click();
    await expect(panel).toBeVisible();
    await page.getByRole("button", { name: "Volver al chat" }).click();
    await expect(panel).toBeHidden();
    await expect.poll(() => page.evaluate(() => (history.state as { kavOverlay?: number } | null)?.kavOverlay ?? null)).toBeNull();
    expect(await page.evaluate(() => location.hash)).toBe(ruta);
  });
});
