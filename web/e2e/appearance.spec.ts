import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const propiedad = (page: import("@playwright/test").Page, nombre: string) =>
  page.evaluate((n) => document.documentElement.style.getPropertyValue(n).trim(), nombre);

test.describe("appearance", () => {
  const casos: { nombre: string; ui: Record<string, unknown>; clase: string; fondo: string; elevacion: string }[] = [
    { nombre: "default preset, dark", ui: {}, clase: "dark", fondo: "#181116", elevacion: "flat" },
    { nombre: "kav in light mode", ui: { theme: "light" }, clase: "light", fondo: "#f5eaec", elevacion: "flat" },
    { nombre: "retro in light mode", ui: { theme: "light", theme_id: "retro" }, clase: "light", fondo: "#c0c0c0", elevacion: "bevel" },
    { nombre: "fluent-dark asked in light mode", ui: { theme: "light", theme_id: "fluent-dark" }, clase: "dark", fondo: "#121214", elevacion: "soft" },
    { nombre: "an unknown preset", ui: { theme_id: "no-existe" }, clase: "dark", fondo: "#181116", elevacion: "flat" },
    { nombre: "ios-glass", ui: { theme_id: "ios-glass" }, clase: "dark", fondo: "#0a0d14", elevacion: "glass" },
  ];
  for (const c of casos) {
    test(`theme: ${c.nombre}`, async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista((cfg) => Object.assign(cfg.ui, c.ui)), usuario: "ana" });
      await page.goto(pagina + "/#/chat");
      await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${c.clase}\\b`));
      expect(await propiedad(page, "--background")).toBe(c.fondo);
      await expect(page.locator("html")).toHaveAttribute("data-elevation", c.elevacion);
    });
  }

  test("another stored preset restyles the page on the next start", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(await propiedad(page, "--background")).toBe("#181116");
    const fondoAntes = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    // The fake keeps its state only for one page load; install it again with the new preset.
    await instalarPuenteFalso(page, {
      config: configVista((c) => (c.ui.theme_id = "executive-navy")),
      usuario: "ana",
    });
    await page.reload();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(await propiedad(page, "--background")).toBe("#0b1120");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).not.toBe(fondoAntes);
  });

  test("an accent colour re-tints the rose scale; density and backdrop follow the configuration", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista((c) => {
        c.ui.accent_color = "0f0";
        c.ui.density = "comfortable";
      }),
      usuario: "ana",
    });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(await propiedad(page, "--color-rose-500")).toBe("51 255 51");
    await expect(page.locator("html")).toHaveAttribute("data-density", "comfortable");
    await expect.poll(async () => (await llamadas(page, "window_set_backdrop")).map((l) => l.args)).toEqual([
      { enabled: false, dark: true },
    ]);
  });
});
