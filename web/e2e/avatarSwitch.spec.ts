// The settings' floating-avatar switch against a tray that turns the avatar on and off behind
// the page's back, as the tray's check item does in the program.
import { abrirChat } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { expect, test } from "./server";

test("the floating avatar's switch follows the tray's toggle, both ways, with the settings open", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { guion: { get_personalizacion: { ok: { disponible: false, datos: null } }, "app:version": { ok: "0.1.42" } } });
  await page.locator("[data-abrir-ajustes]").click();
  await page.locator("[data-seccion-nav=personalizacion]").click();
  const interruptor = page.getByRole("switch", { name: "Mostrar avatar flotante en el escritorio" });
  await expect(interruptor).toHaveAttribute("aria-checked", "false");

  for (const activo of [true, false]) {
    // The tray stores the setting, then tells the main window.
    await page.evaluate((v) => ((window as any).__KAV_FAKE__.estado.config.avatar_widget.enabled = v), activo);
    await emitir(page, "avatar-widget:enabled", activo);
    await expect(interruptor).toHaveAttribute("aria-checked", String(activo));
  }
});
