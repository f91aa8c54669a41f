// Text and controls against their background, in both themes, on every screen, measured by
// axe-core's colour-contrast rule (4.5:1 for text, 3:1 for large text).
import type { Page } from "@playwright/test";
import { createRequire } from "node:module";
import { abrirChat } from "./chatScreen";
import { configVista, instalarPuenteFalso } from "./fakeBridge";
import { GUION } from "./fakeNotesPanel";
import { expect, test } from "./server";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

async function contrasteInsuficiente(page: Page, dentro?: string) {
  // Animations and transitions end first: a fading element is measured at its final colour.
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  await page.addScriptTag({ path: AXE });
  return page.evaluate(async (ambito) => {
    const axe = (window as any).axe;
    const r = await axe.run(ambito ? document.querySelector(ambito) : document, { runOnly: { type: "rule", values: ["color-contrast"] }, resultTypes: ["violations"] });
    return r.violations.flatMap((v: any) => v.nodes.map((n: any) => `${n.target.join(" ")}: ${n.any[0]?.message ?? n.failureSummary}`));
  }, dentro ?? null);
}

const guion = { ...GUION, list_kanban_tasks: { ok: [{ id: "k-1", title: "Preparar demo", body: "para el cliente", status: "todo", priority: 3, assignee: null, created_at: 1765900000, completed_at: null, comment_count: null }] } };

for (const tema of ["light", "dark"] as const) {
  test.describe(`${tema} theme`, () => {
    test("sign-in screen", async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)) });
      await page.goto(pagina + "/#/login");
      await page.getByRole("button", { name: "Iniciar sesión" }).waitFor();
      expect(await contrasteInsuficiente(page)).toEqual([]);
    });

    test("chat screen", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, sesiones: [{ id: "s1", title: "Presupuesto de marzo", updated_at: new Date().toISOString() }], guion });
      expect(await contrasteInsuficiente(page)).toEqual([]);
    });

    for (const vista of ["kanban", "espacios"] as const) {
      test(`${vista} panel`, async ({ page, pagina }) => {
        await abrirChat(page, pagina, { ui: { theme: tema }, guion });
        await page.locator(`[data-vista="${vista}"]`).click();
        if (vista === "kanban") await page.locator("[data-tarea]").first().waitFor();
        else {
          await page.locator("[data-nueva-pagina]").first().click();
          await page.locator('[data-editor="visual"] .ProseMirror').click();
          await page.keyboard.type("Ver ");
          await page.getByRole("button", { name: "Alternar vista dividida" }).click();
          await page.locator('[data-editor="crudo"] .cm-content').click();
          await page.keyboard.press("Control+End");
          await page.keyboard.insertText("[Plan](kav-note://abc) y [web](https://ejemplo.es)\n\n- [ ] tarea");
          await page.locator('[data-editor="visual"] a').first().waitFor();
        }
        expect(await contrasteInsuficiente(page)).toEqual([]);
      });
    }

    test("settings", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion: { get_personalizacion: { ok: { disponible: false, datos: null } }, "app:version": { ok: "0.1.42" } } });
      await page.locator("[data-abrir-ajustes]").click();
      for (const seccion of ["ui", "tags", "personalizacion", "session"]) {
        await page.locator(`[data-seccion-nav=${seccion}]`).click();
        await page.waitForTimeout(0);
        expect(await contrasteInsuficiente(page), seccion).toEqual([]);
      }
    });
  });
}
