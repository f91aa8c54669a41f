import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

test.describe("languages", () => {
  test("choosing English applies at once, is stored and saved", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await page.getByRole("radio", { name: "English" }).click();
    await expect(page.locator("html")).toHaveAttribute("lang", "en");
    await expect(page.getByRole("button", { name: "Sign in" })).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("kav_ui_locale"))).toBe("en");
    await expect.poll(async () => (await llamadas(page, "update_config")).map((l) => (l.args as any).config.ui.locale)).toEqual([
      "en",
    ]);
  });

  test("the stored language decides the first paint; the configuration's wins after it loads", async ({ page, pagina }) => {
    await page.addInitScript(() => localStorage.setItem("kav_ui_locale", "en"));
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.locale = "gl")) });
    await page.goto(pagina + "/#/login");
    await expect(page.locator("html")).toHaveAttribute("lang", "gl");
    await expect(page.getByRole("button", { name: "Iniciar sesión" })).toBeVisible();
    await expect(page.getByText("Contrasinal")).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("kav_ui_locale"))).toBe("gl");
  });

  test("Valencian stored in any case starts in Valencian", async ({ page, pagina }) => {
    await page.addInitScript(() => localStorage.setItem("kav_ui_locale", "CA-ES-VALENCIA"));
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.locale = "ca-valencia")) });
    await page.goto(pagina + "/#/login");
    await expect(page.locator("html")).toHaveAttribute("lang", "ca-ES-valencia");
    await expect(page.getByRole("radio", { name: "Valencià" })).toHaveAttribute("aria-checked", "true");
  });

  test("a connection switched natively is never reverted by a later save of the page", async ({ page, pagina }) => {
    // The connection was switched natively after the page read its copy of the configuration;
    // the next save from the page must not bring the old connection back.
    await instalarPuenteFalso(page, {
      config: configVista((c) => {
        c.gateway.groups.push({
          id: "oficina",
          name: "Oficina",
          builtin: false,
          dashboard: { host: "10.0.0.2", port: 9119, standard_port: false },
          gateway: { host: "10.0.0.2", port: 8642, standard_port: false },
        });
      }),
    });
    await page.goto(pagina + "/#/login");
    const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
    for (let i = 0; i < 5; i++) await titulo.click();
    const dialogo = page.getByRole("dialog", { name: "Conexiones" });
    // Each connection's radio is named by the connection it makes active.
    // Each connection's selector reads "Usar esta", described by the connection it makes active.
    const oficina = dialogo.locator('[data-conexion="oficina"]').getByRole("radio", { name: "Usar esta", exact: true });
    await expect(oficina).toHaveAccessibleDescription("Oficina");
    await oficina.click();
    await expect(oficina).toHaveAttribute("aria-checked", "true");
    await dialogo.getByRole("button", { name: "Cancelar" }).click();
    await expect(dialogo).toHaveCount(0);
    await page.getByRole("radio", { name: "Euskara" }).click();
    await expect.poll(async () => (await llamadas(page, "update_config")).length).toBe(1);
    const enviada = (await llamadas(page, "update_config"))[0].args as any;
    expect(enviada.config.gateway.active_group_id).toBe("oficina");
    expect(enviada.config.ui.locale).toBe("eu");
  });
});
