// A full data disk seen in the chat screen: each change of the sidebar that the disk refused is
// taken back instead of looking kept, and the window keeps one mark that says changes are not
// being kept (it outlives any notice) until a save is kept again.
import type { Page } from "@playwright/test";
import { llamadas, responder } from "./fakeBridge";
import { abrirChat, fila } from "./chatScreen";
import { expect, test } from "./server";

// The cache's and the configuration file's words for a write that found no room.
const CACHE_LLENA = { kind: "internal", message: "internal error: sqlite: database or disk is full" };
const CONFIG_LLENA = {
  kind: "internal",
  message: "internal error: failed to persist config: /datos/kav-config.json: No space left on device (os error 28)",
};

const sesiones = [
  { id: "s1", title: "Uno", updated_at: new Date().toISOString() },
  { id: "s2", title: "Dos", updated_at: new Date().toISOString() },
];

const marca = (page: Page) => page.locator("[data-disco-lleno]");

const casos: [string, string, (page: Page) => Promise<void>, (page: Page) => Promise<void>][] = [
  [
    "a tag",
    "toggle_session_tag",
    async (page) => {
      await fila(page, "s1").click({ button: "right" });
      await page.getByRole("menuitemcheckbox", { name: /Trabajo/ }).click();
      await page.keyboard.press("Escape");
    },
    async (page) => {
      await expect(fila(page, "s1").locator("[data-chip-etiqueta]")).toHaveCount(0);
    },
  ],
  [
    "an archive",
    "toggle_archived_session",
    async (page) => {
      await fila(page, "s1").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Archivar" }).click();
    },
    async (page) => {
      await expect(fila(page, "s1")).toBeVisible();
      await expect(page.locator("[data-insignia-archivadas]")).toHaveCount(0);
    },
  ],
  [
    "a pin",
    "toggle_pinned_session",
    async (page) => {
      await fila(page, "s1").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Fijar al principio" }).click();
    },
    async (page) => {
      await expect(page.locator("[data-grupo=pinned] [data-sesion=s1]")).toHaveCount(0);
      await expect(fila(page, "s1")).toBeVisible();
    },
  ],
];

test.describe("a full data disk", () => {
  for (const [que, comando, accion, comoAntes] of casos) {
    test(`${que} the disk refused is taken back, and the mark stays past any notice`, async ({ page, pagina }) => {
      await page.clock.install();
      await abrirChat(page, pagina, { sesiones, guion: { [comando]: { error: CACHE_LLENA } } });
      await expect(marca(page)).toHaveCount(0);
      await accion(page);
      await expect(marca(page)).toBeVisible();
      await expect(marca(page)).toContainText("No queda espacio en el disco");
      await comoAntes(page);
      expect(await llamadas(page, comando)).toHaveLength(1);
      // Neither the success nor the "kept on screen only" notice: the change is not on screen.
      await expect(page.getByText("El cambio se ve aquí, pero no quedó guardado y puede perderse al reiniciar.")).toHaveCount(0);
      await expect(page.getByText("Conversación fijada arriba")).toHaveCount(0);
      // A minute later, long after a notice would have gone, the one mark is still there.
      await page.clock.runFor(60_000);
      await expect(marca(page)).toHaveCount(1);
      await expect(marca(page)).toBeVisible();
      await comoAntes(page);
    });
  }

  for (const tema of ["dark", "light"] as const) {
    test(`the retry keeps the mark while there is no room and clears it once the save is kept (${tema}, 960 px)`, async ({ page, pagina }, info) => {
      await page.setViewportSize({ width: 960, height: 700 });
      await abrirChat(page, pagina, {
        sesiones,
        ui: { theme: tema },
        guion: { toggle_pinned_session: { error: CACHE_LLENA }, update_config: { error: CONFIG_LLENA } },
      });
      await casos[2][2](page);
      await casos[2][3](page);
      const reintentar = marca(page).getByRole("button", { name: "Reintentar" });
      await expect(reintentar).toBeVisible();
      // The mark fits a narrow window.
      const caja = (await marca(page).boundingBox())!;
      expect(caja.x).toBeGreaterThanOrEqual(0);
      expect(caja.x + caja.width).toBeLessThanOrEqual(960);
      await page.screenshot({ path: info.outputPath(`disco-lleno-${tema}-960.png`) });

      await reintentar.click();
      await expect.poll(async () => (await llamadas(page, "update_config")).length).toBe(1);
      await expect(reintentar).toBeEnabled();
      await expect(marca(page)).toBeVisible();

      await responder(page, "update_config", { js: "return args.config;" });
      await reintentar.click();
      await expect(marca(page)).toHaveCount(0);
      expect(await llamadas(page, "update_config")).toHaveLength(2);
    });
  }
});
