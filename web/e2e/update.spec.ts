// The update dialog against a scripted updater: the update is mandatory, so an offer and a
// download cannot be set aside, but a package that fails its checks never locks the user out of
// the program.
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const nueva = { "updater:check": { ok: { version: "0.1.43", notes: "Arreglos" } }, "app:version": { ok: "0.1.42" } };
const dialogo = (page: import("@playwright/test").Page) => page.locator("[data-dialogo-actualizacion]");

test.describe("update dialog", () => {
  test("a package that fails its signature leaves a way out, and the program is usable again", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      guion: {
        ...nueva,
        "updater:download_and_install": { error: "la firma del paquete no es válida", retrasoMs: 50 },
      },
    });
    await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "available");
    await page.getByRole("button", { name: "Instalar y reiniciar" }).click();
    await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "install-error");
    await expect(page.getByRole("heading", { name: "No se pudo instalar la actualización" })).toBeVisible();
    // This build has no downloads page: the words promise none, and the way out is still there.
    await expect(page.locator("[data-descargar-a-mano]")).toHaveCount(0);
    await expect(page.locator("[data-linea-actualizacion]")).toHaveText(
      "La descarga terminó pero la instalación no pudo completarse. Puedes seguir usando Kav· y volver a intentarlo más tarde.",
    );
    const masTarde = page.getByRole("button", { name: "Más tarde" });
    await expect(masTarde).toBeFocused();
    await masTarde.click();
    await expect(dialogo(page)).toHaveCount(0);
    // The screen below takes clicks again.
    await page.locator("[data-abrir-ajustes]").click();
    await expect(page.locator("[data-panel-ajustes]")).toBeVisible();
    // Coming back to the window does not bring the failed offer back over it.
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await page.evaluate(() => new Promise((ok) => setTimeout(ok, 100)));
    await expect(dialogo(page)).toHaveCount(0);
    expect(await llamadas(page, "process:restart")).toHaveLength(0);
  });

  for (const estado of ["available", "downloading"] as const) {
    test(`the ${estado} state cannot be left: no later button, Escape does nothing`, async ({ page, pagina }) => {
      await abrirChat(page, pagina, { guion: { ...nueva, "updater:download_and_install": { pendiente: true } } });
      await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "available");
      if (estado === "downloading") {
        await page.getByRole("button", { name: "Instalar y reiniciar" }).click();
        await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "downloading");
      }
      await expect(page.getByRole("button", { name: "Más tarde" })).toHaveCount(0);
      await page.keyboard.press("Escape");
      await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 50))));
      await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", estado);
    });
  }

  test("Escape leaves the install-error state", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { guion: { ...nueva, "updater:download_and_install": { error: "sin espacio en el disco" } } });
    await page.getByRole("button", { name: "Instalar y reiniciar" }).click();
    await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "install-error");
    await page.keyboard.press("Escape");
    await expect(dialogo(page)).toHaveCount(0);
  });
});
