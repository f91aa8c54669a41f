// The start: what the first screen shows depending on the configuration the bridge brings
// at document start and on how fast the start's reads answer.
import type { Page } from "@playwright/test";
import { configPorDefecto, configVista, instalarPuenteFalso, llamadas, type Guion } from "./fakeBridge";
import { guionPantalla } from "./chatScreen";
import { expect, test } from "./server";

/** Records every screen the page shows, in order, with the document language at that moment. */
async function vigilarPantallas(page: Page) {
  await page.addInitScript(() => {
    const vistas: { pantalla: string; lang: string }[] = [];
    (window as any).__pantallasVistas = vistas;
    const mirar = () => {
      for (const el of document.querySelectorAll("[data-pantalla]")) {
        const p = el.getAttribute("data-pantalla")!;
        if (vistas[vistas.length - 1]?.pantalla !== p) vistas.push({ pantalla: p, lang: document.documentElement.lang });
      }
    };
    new MutationObserver(mirar).observe(document, { childList: true, subtree: true });
  });
}

const pantallasVistas = (page: Page) =>
  page.evaluate(() => (window as any).__pantallasVistas as { pantalla: string; lang: string }[]);

const texto = (c: unknown) => JSON.stringify(c);
const sesiones = [
  { id: "s1", title: "Plan de ventas", updated_at: new Date().toISOString() },
  { id: "s2", title: "Viaje a Lisboa", updated_at: new Date().toISOString() },
];

test.describe("start", () => {
  // The session check's pace varies: the chat must never be preceded by the sign-in screen.
  for (const retraso of [0, 150, 600]) {
    test(`a signed-in start (session check after ${retraso} ms) shows the chat with its list, never the sign-in`, async ({ page, pagina }) => {
      await vigilarPantallas(page);
      const config = configVista();
      const guion: Guion = {
        ...guionPantalla({ sesiones }),
        // The configuration comes only with the bridge: this read never answers.
        get_config: { pendiente: true },
        current_session: {
          retrasoMs: retraso,
          js: "return {username: 'ana', issued_at: 0, expires_at: 0, gateway_key_obtained: true};",
        },
      };
      await instalarPuenteFalso(page, { config, usuario: "ana", guion, arranque: texto(config) });
      await page.goto(pagina + "/");
      await expect(page.locator("[data-pantalla=chat] [data-sesion=s2]")).toBeVisible();
      await expect(page.locator("[data-pantalla=chat] [data-sesion=s1]")).toBeVisible();
      expect((await pantallasVistas(page)).map((v) => v.pantalla)).not.toContain("login");
      // Opened at its root, the page is at the chat's route.
      expect(new URL(page.url()).hash).toBe("#/chat");
      // The list was asked for once, by the start, and the screen took that answer over.
      expect(await llamadas(page, "list_sessions")).toHaveLength(1);
    });
  }

  for (const [retraso, ruta] of [[0, "/#/chat"], [400, "/#/chat"], [0, "/"]] as const) {
    test(`a signed-out start at ${ruta} (answer after ${retraso} ms) shows the sign-in and never the chat`, async ({ page, pagina }) => {
      await vigilarPantallas(page);
      const config = configVista();
      const guion: Guion = { ...guionPantalla({ sesiones }), current_session: { retrasoMs: retraso, ok: null } };
      await instalarPuenteFalso(page, { config, guion, arranque: texto(config) });
      const modulos: string[] = [];
      page.on("request", (r) => modulos.push(new URL(r.url()).pathname));
      await page.goto(pagina + ruta);
      await expect(page.locator("[data-pantalla=login]")).toBeVisible();
      expect(new URL(page.url()).hash).toBe("#/login");
      expect((await pantallasVistas(page)).map((v) => v.pantalla)).toEqual(["login"]);
      expect(await llamadas(page, "list_sessions")).toHaveLength(0);
      // Signed out there is no notes space to open: its store is not fetched for the sign-in.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      expect(modulos.filter((m) => m.includes("useVozedavStore"))).toEqual([]);
    });
  }

  test("a first start shows the tour from the bridge's configuration while the session check is still out", async ({ page, pagina }) => {
    const config = configPorDefecto();
    await instalarPuenteFalso(page, { config, arranque: texto(config), guion: { current_session: { pendiente: true } } });
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    // Ending the tour waits for the check before choosing the next screen.
    await page.getByRole("button", { name: "Omitir" }).click();
    await expect(page.locator("[data-cargando]")).toBeVisible();
    await expect(page.locator("[data-pantalla=login]")).toHaveCount(0);
  });

  test("the bridge's language paints the first screen; the answer of get_config still replaces the configuration", async ({ page, pagina }) => {
    await vigilarPantallas(page);
    const inyectada = configVista((c) => (c.ui.locale = "en"));
    const leida = configVista((c) => {
      c.ui.locale = "gl";
      c.ui.theme = "light";
    });
    await instalarPuenteFalso(page, {
      config: leida,
      arranque: texto(inyectada),
      // get_config answers only once the first screen has been looked at: a fixed delay would
      // race the page's own start, which on a loaded machine takes longer than the delay.
      guion: {
        get_config: {
          js: "return new Promise((r) => (estado.esperanConfig ??= []).push(() => r(JSON.parse(JSON.stringify(estado.config)))));",
        },
      },
    });
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=login]").getByRole("button", { name: "Sign in" })).toBeVisible();
    const [primera] = await pantallasVistas(page);
    expect(primera).toEqual({ pantalla: "login", lang: "en" });
    await expect.poll(async () => (await llamadas(page, "get_config")).length).toBeGreaterThan(0);
    await page.evaluate(() => {
      for (const soltar of (window as any).__KAV_FAKE__.estado.esperanConfig) soltar();
    });
    // The persisted choice, as get_config answers it later, wins.
    await expect(page.locator("html")).toHaveClass(/\blight\b/);
    await expect(page.locator("html")).toHaveAttribute("lang", "gl");
  });

  // What the bridge brings is not trusted blindly: whatever cannot be read as a configuration
  // is dropped and the start waits for get_config, as without it.
  for (const [caso, arranque] of [
    ["not JSON", "{no es json"],
    ["a list", "[]"],
    ["ui of the wrong type", '{"ui":5}'],
    ["a language that is not text", '{"ui":{"locale":7,"onboarding_visto":true}}'],
    ["a tour mark that is not a flag", '{"ui":{"locale":"en","onboarding_visto":"si"}}'],
    ["too long", JSON.stringify({ ui: { locale: "en", onboarding_visto: true }, relleno: "x".repeat(1 << 20) })],
  ] as const) {
    test(`an unusable start value (${caso}) falls back to get_config`, async ({ page, pagina }) => {
      await vigilarPantallas(page);
      const config = configVista((c) => (c.ui.locale = "ca"));
      await instalarPuenteFalso(page, {
        config,
        arranque,
        guion: { get_config: { retrasoMs: 300, js: "return JSON.parse(JSON.stringify(estado.config));" } },
      });
      await page.goto(pagina + "/");
      await expect(page.locator("[data-pantalla=login]")).toBeVisible();
      await expect(page.locator("html")).toHaveAttribute("lang", "ca");
      // No screen showed before the read's answer chose it.
      expect((await pantallasVistas(page)).map((v) => v.pantalla)).toEqual(["login"]);
      expect(await llamadas(page, "get_config")).toHaveLength(1);
    });
  }
});
