// The floating avatar's page against the fake bridge: its small chat follows a turn through an
// approval asked in the main window to the end, as the user sees it in the panel.
import type { Page } from "@playwright/test";
import { configVista, emitir, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

async function abrirAvatar(page: Page, pagina: string) {
  await instalarPuenteFalso(page, {
    config: configVista((c) => (c.avatar_widget = { enabled: true, size: "normal" })),
    usuario: "ana",
    guion: {
      avatar_widget_set_expanded: { ok: null },
      window_show_main: { ok: null },
      create_session: { ok: { id: "s-avatar" } },
      send_message: { ok: null },
      "window:cursor_position": { error: "no" },
    },
  });
  await page.goto(pagina + "/#/avatar-widget");
  await page.locator("[data-avatar-boton]").click();
  await expect(page.locator("[data-mini-chat] input")).toBeVisible();
}

const evento = (page: Page, event: Record<string, unknown>) => emitir(page, "chat:stream:s-avatar", { event, runId: "r1" });

test.describe("floating avatar's small chat", () => {
  // The events' pace varies: at once, and with the page given time to draw between them.
  for (const pausa of [0, 120]) {
    test(`an approval answered in the main window still ends the turn (events ${pausa} ms apart)`, async ({ page, pagina }) => {
      await abrirAvatar(page, pagina);
      await page.locator("[data-mini-chat] input").fill("Borra los borradores viejos");
      await page.locator("[data-mini-chat] input").press("Enter");
      await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
      const pasos: Record<string, unknown>[] = [
        { type: "assistant.delta", delta: "Voy a borrar " },
        { type: "approval.request", run_id: "r1", request_id: "q1" },
      ];
      for (const e of pasos) {
        await evento(page, e);
        if (pausa) await page.waitForTimeout(pausa);
      }
      await expect(page.locator("[data-mini-aprobacion]")).toHaveText("Esta acción necesita tu aprobación — abre Kav· completo");
      for (const e of [
        { type: "assistant.delta", delta: "tres borradores." },
        { type: "assistant.completed", content: "He borrado los tres borradores viejos." },
        { type: "stream.end" },
      ]) {
        await evento(page, e);
        if (pausa) await page.waitForTimeout(pausa);
      }
      await expect(page.locator("[data-mini-respuesta]")).toHaveText("He borrado los tres borradores viejos.");
      await expect(page.locator("[data-mini-aprobacion]")).toHaveCount(0);
      await expect(page.locator("[data-mini-chat] input")).toBeEnabled();
      // The turn let go of the stream: a stray event afterwards changes nothing.
      await evento(page, { type: "assistant.delta", delta: " ¡Y más!" });
      await expect(page.locator("[data-mini-respuesta]")).toHaveText("He borrado los tres borradores viejos.");
    });
  }
});
