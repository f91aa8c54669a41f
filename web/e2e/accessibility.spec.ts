// Every screen as an accessibility checker sees it, in both themes: no control without a name
// in the interface's language, no list without its role, no dialog that leaves the page behind it
// reachable. The checker's serious and critical rules fail the test. Contrast is checked on its
// own elsewhere (it has its own tolerances per theme), so its rule is left out here.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "@playwright/test";
import { RUTAS, type Ruta } from "../src/app/routes";
import { abrirChat } from "./chatScreen";
import { enCalma } from "./enCalma";
import { configPorDefecto, configVista, instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

interface Falta {
  id: string;
  impact: string | null;
  help: string;
  nodes: string[];
}

async function revisar(page: Page): Promise<Falta[]> {
  // Whatever is still arriving (a fade, a lazy chunk, a query) settles before the check.
  await enCalma(page);
  await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const axe = (window as any).axe;
    const r = await axe.run(document, {
      rules: { "color-contrast": { enabled: false } },
      resultTypes: ["violations"],
    });
    return r.violations
      .filter((v: any) => v.impact === "serious" || v.impact === "critical")
      .map((v: any) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 5).map((n: any) => n.target.join(" ") + " — " + n.failureSummary) }));
  });
}

const conversacion = {
  sesiones: [
    { id: "s1", title: "Informe trimestral", updated_at: new Date().toISOString(), preview: "¿Lo resumes?" },
    { id: "s2", title: "Viaje a Lisboa", updated_at: new Date().toISOString(), preview: "Billetes" },
  ],
  mensajes: {
    s1: [
      { id: "m1", role: "user" as const, content: "¿Me resumes el informe?", created_at: new Date().toISOString() },
      { id: "m2", role: "assistant" as const, content: "Claro: **ventas** al alza y gastos estables.", created_at: new Date().toISOString() },
    ],
  },
};

// How to reach each route's screen. Keyed by the routes list, so a new route does not compile here
// until it is reached and checked.
const PANTALLAS: Record<Ruta, (page: Page, pagina: string, tema: string) => Promise<void>> = {
  chat: async (page, pagina, tema) => abrirChat(page, pagina, { ...conversacion, ruta: RUTAS.chat, ui: { theme: tema } }),
  conversacion: async (page, pagina, tema) => {
    await abrirChat(page, pagina, { ...conversacion, ruta: RUTAS.conversacion.replace(":sessionId", "s1"), ui: { theme: tema } });
    await page.locator('[data-mensaje="m2"]').waitFor();
  },
  ajustes: async (page, pagina, tema) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)), usuario: "ana" });
    await page.goto(pagina + "/#" + RUTAS.ajustes);
    await page.locator("[data-panel-ajustes]").waitFor();
  },
  login: async (page, pagina, tema) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)) });
    await page.goto(pagina + "/#" + RUTAS.login);
    await page.locator("[data-pantalla=login]").waitFor();
  },
  avatar: async (page, pagina, tema) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)), usuario: "ana" });
    await page.goto(pagina + "/#" + RUTAS.avatar);
    await page.locator("#root > *").first().waitFor();
  },
};

// Screens and dialogs that open over a route.
const OTRAS: Record<string, (page: Page, pagina: string, tema: string) => Promise<void>> = {
  tour: async (page, pagina, tema) => {
    const c = configPorDefecto();
    c.ui.theme = tema;
    await instalarPuenteFalso(page, { config: c });
    await page.goto(pagina + "/");
    await page.getByRole("button", { name: "Omitir" }).waitFor();
  },
  "connections editor": async (page, pagina, tema) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)) });
    await page.goto(pagina + "/#" + RUTAS.login);
    const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
    for (let i = 0; i < 5; i++) await titulo.click();
    await page.getByRole("dialog").waitFor();
  },
  "settings over the chat": async (page, pagina, tema) => {
    await abrirChat(page, pagina, { ...conversacion, ruta: "/chat/s1", ui: { theme: tema } });
    await page.locator("[data-abrir-ajustes]").click();
    await page.locator("[data-panel-ajustes]").waitFor();
  },
};

for (const tema of ["light", "dark"] as const) {
  test.describe(`${tema} theme`, () => {
    for (const [nombre, abrir] of [...Object.entries(PANTALLAS), ...Object.entries(OTRAS)]) {
      test(`${nombre}: no serious or critical finding of the accessibility checker`, async ({ page, pagina }) => {
        await abrir(page, pagina, tema);
        expect(await revisar(page)).toEqual([]);
      });
    }
  });
}
