// The sign-in expiring while the notes workspace ("Espacios") is open: the window shows the
// sign-in screen with its reason, not an empty root left on the chat's route. The overlay's
// own history step (it closes as the chat screen goes) must not undo the change of route.
import { abrirEspacios, GUION } from "./fakeNotesPanel";
import { llamadas, responder } from "./fakeBridge";
import { expect, test } from "./server";

const rechazo = { error: { kind: "unauthorized", message: "authentication required" } };

// Refused: only the conversation list (the poll that ends the sign-in), or every read the agent
// that forgot the sign-in would refuse, the notes' exchange area included.
const casos = {
  "the conversation list": ["list_sessions"],
  "every read": ["list_sessions", "list_messages", "list_exchange_entries", "read_exchange_file", "write_exchange_file", "list_profiles", "runtime_status"],
};

for (const [caso, comandos] of Object.entries(casos))
  test(`an expired sign-in with Espacios open shows the sign-in screen (${caso} refused)`, async ({ page, pagina }) => {
    test.setTimeout(120_000);
    await page.clock.install();
    await abrirEspacios(page, pagina, undefined, GUION);
    // A page open in the editor, saved.
    await page.locator("[data-nueva-pagina]").click();
    await page.getByLabel("Título de la página").fill("Plan");
    await expect(async () => {
      await page.clock.fastForward(1000);
      await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 500 });
    }).toPass({ timeout: 15_000 });

    for (const c of comandos) await responder(page, c, rechazo);
    for (let i = 0; i < 12 && (await page.locator("[data-pantalla=login]").count()) === 0; i++) {
      await page.clock.fastForward(10_000);
      await page.waitForTimeout(100);
    }
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    await expect(page.locator("[data-motivo-login]")).toContainText("Tu sesión ha caducado");
    await expect(page.getByLabel("Usuario")).toHaveValue("ana");
    expect(new URL(page.url()).hash).toBe("#/login");
    // It stays there: no late step back takes the window to an empty chat route.
    await page.clock.fastForward(2000);
    await page.waitForTimeout(300);
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(await llamadas(page, "logout")).toHaveLength(1);
  });
