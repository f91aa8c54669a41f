// The update dialog against a scripted updater: every state it shows can be left, so a package
// that fails its checks never locks the user out of the program.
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
    // This build has no downloads page: the way out is still there.
    await expect(page.locator("[data-descargar-a-mano]")).toHaveCount(0);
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

  for (const estado of ["available", "downloading", "install-error"] as const) {
    test(`Escape leaves the ${estado} state`, async ({ page, pagina }) => {
      await abrirChat(page, pagina, {
        guion: {
          ...nueva,
          "updater:download_and_install":
            estado === "downloading" ? { pendiente: true } : { error: "sin espacio en el disco" },
        },
      });
      await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "available");
      if (estado !== "available") {
        await page.getByRole("button", { name: "Instalar y reiniciar" }).click();
        await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", estado);
      }
      await page.keyboard.press("Escape");
      await expect(dialogo(page)).toHaveCount(0);
    });
  }

  test("after a restart the same offer shows again and can be set aside again", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { guion: nueva });
    await page.getByRole("button", { name: "Más tarde" }).click();
    await expect(dialogo(page)).toHaveCount(0);
    await page.reload();
    await page.locator("[data-pantalla=chat]").waitFor();
    await expect(dialogo(page)).toHaveAttribute("data-dialogo-actualizacion", "available");
    await page.getByRole("button", { name: "Más tarde" }).click();
    await expect(dialogo(page)).toHaveCount(0);
  });
});
