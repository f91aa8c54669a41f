// The floating avatar's right-click menu against the fake bridge. The page starts in a window of
// the avatar's size; like the native side, the test grows the viewport to 460 pixels only after
// the page asks for it (at once or a little later), and the menu must open in the grown window.
import type { Page } from "@playwright/test";
import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const MENU = '[data-slot="context-menu-content"]';
const SUBMENU = '[data-slot="context-menu-sub-content"]';

async function abrirAvatar(page: Page, pagina: string, theme = "dark") {
  await instalarPuenteFalso(page, {
    config: configVista((c) => {
      c.avatar_widget = { enabled: true, size: "normal" };
      c.ui.theme = theme;
    }),
    usuario: "ana",
    guion: {
      // Records whether the menu was already on the page when the window was asked to grow.
      avatar_widget_set_expanded: { js: `fake.menuAlCrecer = fake.menuAlCrecer || (args.expanded && !!document.querySelector('${MENU}')); return null;` },
      window_show_main: { ok: null },
      set_avatar_widget_enabled: { js: "estado.config.avatar_widget.enabled = args.enabled; return JSON.parse(JSON.stringify(estado.config));" },
      "window:cursor_position": { error: "no" },
    },
  });
  await page.setViewportSize({ width: 128, height: 128 });
  await page.goto(pagina + "/#/avatar-widget");
  await expect(page.locator("[data-avatar-boton]")).toBeVisible();
}

const ultimoTamano = async (page: Page) => (await llamadas(page, "avatar_widget_set_expanded")).at(-1)?.args;

/** Right-clicks the avatar and, when the page asks, grows the window after `pausa` ms. */
async function abrirMenu(page: Page, pausa: number) {
  const antes = (await llamadas(page, "avatar_widget_set_expanded")).length;
  await page.locator("[data-avatar-boton]").click({ button: "right" });
  await expect.poll(async () => (await llamadas(page, "avatar_widget_set_expanded")).length).toBeGreaterThan(antes);
  expect(await ultimoTamano(page)).toEqual({ expanded: true, avatarPx: 88 });
  if (pausa) await page.waitForTimeout(pausa);
  await page.setViewportSize({ width: 460, height: 460 });
  await expect(page.locator(MENU)).toBeVisible();
  // The menu takes the focus as it mounts; keys pressed before that would go to the avatar.
  await expect(page.locator(MENU)).toBeFocused();
  expect(await page.evaluate(() => (window as any).__KAV_FAKE__.menuAlCrecer)).toBe(false);
}

/**
 * Presses each key and waits for the item it moves to: the menu moves its focus a task after the
 * key, so a next key pressed sooner would act on the item before.
 */
async function pulsar(page: Page, pasos: [tecla: string, item: string][]) {
  for (const [tecla, item] of pasos) {
    await page.keyboard.press(tecla);
    await expect(page.locator(`[data-menu-item="${item}"]`)).toBeFocused();
  }
}
const HASTA_TAMANOS: [string, string][] = [
  ["ArrowDown", "openApp"],
  ["ArrowDown", "newChat"],
  ["ArrowDown", "size"],
  ["ArrowRight", "size-normal"],
];

async function dentroDeLaVentana(page: Page, selector: string) {
  const caja = await page.locator(selector).boundingBox();
  expect(caja).not.toBeNull();
  expect(caja!.x).toBeGreaterThanOrEqual(0);
  expect(caja!.y).toBeGreaterThanOrEqual(0);
  expect(caja!.x + caja!.width).toBeLessThanOrEqual(460);
  expect(caja!.y + caja!.height).toBeLessThanOrEqual(460);
}

test.describe("floating avatar's menu", () => {
  for (const pausa of [0, 150]) {
    test(`opens under the avatar in the grown window and is used with the keyboard (window grows ${pausa} ms later)`, async ({ page, pagina }) => {
      await abrirAvatar(page, pagina);
      await abrirMenu(page, pausa);
      await expect(page.locator(`${MENU} [role=menuitem]`)).toHaveText(["Abrir Kav· completo", "Nueva conversación", "Tamaño del avatar", "Ocultar avatar flotante"]);
      await dentroDeLaVentana(page, MENU);
      const avatar = (await page.locator("[data-avatar-boton]").boundingBox())!;
      const menu = (await page.locator(MENU).boundingBox())!;
      // Right under the face, not over it nor as a bottom sheet over a shade filling the window.
      expect(menu.y).toBeGreaterThanOrEqual(avatar.y + avatar.height);
      expect(menu.y - (avatar.y + avatar.height)).toBeLessThanOrEqual(16);
      expect(Math.abs(menu.x - avatar.x)).toBeLessThanOrEqual(4);
      expect(await page.evaluate(() => getComputedStyle(document.body, "::after").content)).toBe("none");

      // The size sub-menu, by keyboard: the current size is checked, another one is chosen.
      await pulsar(page, HASTA_TAMANOS);
      await expect(page.locator(SUBMENU)).toBeVisible();
      await dentroDeLaVentana(page, SUBMENU);
      await expect(page.locator(`${SUBMENU} [role=menuitemradio]`)).toHaveText(["Normal", "Mediano", "Pequeño"]);
      await expect(page.locator(`${SUBMENU} [role=menuitemradio][aria-checked=true]`)).toHaveText("Normal");
      await pulsar(page, [["ArrowDown", "size-medium"]]);
      await page.keyboard.press("Enter");

      await expect(page.locator(MENU)).toHaveCount(0);
      await expect(page.locator("[data-avatar-boton]")).toHaveCSS("width", "64px");
      await expect.poll(async () => (await llamadas(page, "update_config")).at(-1)?.args).toMatchObject({ config: { avatar_widget: { size: "medium" } } });
      await expect.poll(() => ultimoTamano(page)).toEqual({ expanded: false, avatarPx: 64 });
    });
  }

  test("each item does its work and closes the menu; Escape closes it without doing anything", async ({ page, pagina }) => {
    await abrirAvatar(page, pagina);
    const casos: { pasos: [string, string][]; tecla: string; comando: string | null; args?: unknown }[] = [
      { pasos: [["ArrowDown", "openApp"]], tecla: "Enter", comando: "window_show_main" },
      { pasos: [["End", "hide"]], tecla: "Enter", comando: "set_avatar_widget_enabled", args: { enabled: false } },
      { pasos: [["ArrowDown", "openApp"]], tecla: "Escape", comando: null },
    ];
    for (const c of casos) {
      const antes = (await llamadas(page)).length;
      await abrirMenu(page, 0);
      await pulsar(page, c.pasos);
      await page.keyboard.press(c.tecla);
      await expect(page.locator(MENU)).toHaveCount(0);
      await expect.poll(() => ultimoTamano(page)).toEqual({ expanded: false, avatarPx: 88 });
      const hechas = (await llamadas(page)).slice(antes).filter((l) => !["avatar_widget_set_expanded", "window:cursor_position"].includes(l.comando));
      if (c.comando) expect(hechas.map((l) => l.comando)).toContain(c.comando);
      else expect(hechas).toEqual([]);
      if (c.args) expect(hechas.find((l) => l.comando === c.comando)?.args).toEqual(c.args);
      // The native side shrinks the window back.
      await page.setViewportSize({ width: 128, height: 128 });
    }
  });

  test("a second right click on the avatar keeps the menu open and the window grown", async ({ page, pagina }) => {
    await abrirAvatar(page, pagina);
    await abrirMenu(page, 0);
    const antes = (await llamadas(page, "avatar_widget_set_expanded")).length;
    await page.locator("[data-avatar-boton]").click({ button: "right" });
    await expect(page.locator(MENU)).toBeVisible();
    await dentroDeLaVentana(page, MENU);
    const despues = (await llamadas(page, "avatar_widget_set_expanded")).slice(antes);
    expect(despues.filter((l) => !(l.args as { expanded: boolean }).expanded)).toEqual([]);
    // A left click elsewhere in the window closes it, and the window shrinks back.
    await page.mouse.click(400, 400);
    await expect(page.locator(MENU)).toHaveCount(0);
    await expect.poll(() => ultimoTamano(page)).toEqual({ expanded: false, avatarPx: 88 });
  });

  for (const theme of ["dark", "light"]) {
    test(`looks right in the ${theme} theme`, async ({ page, pagina }, info) => {
      await abrirAvatar(page, pagina, theme);
      await abrirMenu(page, 0);
      await pulsar(page, HASTA_TAMANOS);
      await expect(page.locator(SUBMENU)).toBeVisible();
      await page.screenshot({ path: info.outputPath(`avatar-menu-${theme}.png`) });
    });
  }
});
