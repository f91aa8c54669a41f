// A start that could not restore the sign-in the user asked to keep: the sign-in screen says why.
// With the system keyring gone the kept sign-in cannot be read, and the native side leaves the
// choice to be remembered in place; an agent that refused the kept sign-in has it deleted.
import { configVista, instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

for (const [caso, sigueRecordando, texto] of [
  ["the keyring gone", true, "No se pudo recordar tu sesión: el llavero del sistema no responde. Vuelve a entrar para seguir."],
  ["the agent refusing the kept sign-in", false, "Kav· ya no reconoce la sesión que guardaste en este equipo. Vuelve a entrar para seguir."],
] as const) {
  test(`a start with ${caso} says why on the sign-in screen`, async ({ page, pagina }) => {
    const config = configVista((c) => Object.assign(c.workspace, { username: "ana", auto_login: true }));
    // What the start's own read of the session does to the stored choice.
    const despues = configVista((c) => Object.assign(c.workspace, { username: "ana", auto_login: sigueRecordando }));
    await instalarPuenteFalso(page, {
      config,
      arranque: JSON.stringify(config),
      guion: {
        current_session: { js: `estado.config = ${JSON.stringify(despues)}; return null;` },
      },
    });
    await page.goto(pagina + "/#/chat");
    const motivo = page.locator("[data-pantalla=login] [data-motivo-login]");
    await expect(motivo).toHaveText(texto);
    await expect(page.locator("[data-pantalla=login] input[name=username]")).toHaveValue("ana");
  });
}

test("a start that was never asked to keep the sign-in says nothing", async ({ page, pagina }) => {
  const config = configVista((c) => Object.assign(c.workspace, { username: "ana", auto_login: false }));
  await instalarPuenteFalso(page, { config, arranque: JSON.stringify(config) });
  await page.goto(pagina + "/#/chat");
  await expect(page.locator("[data-pantalla=login] input[name=username]")).toBeVisible();
  await expect(page.locator("[data-motivo-login]")).toHaveCount(0);
});
