// The settings on their own route: the same sections as the chat's panel, and leaving the
// route drops a change still waiting for its save; closing the chat's panel does not.
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

test("the settings route shows the sections; going back to the chat within the save delay drops the change", async ({ page, pagina }) => {
  await abrirChat(page, pagina);
  await page.evaluate(() => (location.hash = "#/settings"));
  const vista = page.locator("[data-pantalla=settings]");
  await expect(vista.getByRole("heading", { name: "Ajustes › Interfaz" })).toBeVisible();
  await vista.locator("[data-seccion-nav=session]").click();
  await expect(vista.getByRole("heading", { name: "Ajustes › Sesión" })).toBeVisible();
  await expect(vista.getByText("Cerrar sesión", { exact: true }).first()).toBeVisible();
  await vista.locator("[data-seccion-nav=ui]").click();

  // Staying on the route, a colour is saved after the delay.
  const con = async (color: string) =>
    (await llamadas(page, "update_config")).filter((l) => JSON.stringify(l.args).includes(color)).length;
  await vista.getByLabel("Color de acento").fill("#654321");
  await expect.poll(() => con("#654321")).toBe(1);

  const acentoPintado = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--color-rose-500"));
  await expect.poll(acentoPintado).not.toBe("");
  const guardado = await acentoPintado();

  // Another colour, and back to the chat in the same task: well inside the delay, however
  // slow the machine. The preview is undone and, past the delay, nothing was saved.
  await vista.evaluate((v) => {
    const campo = v.querySelector<HTMLInputElement>("input[type=color]")!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(campo, "#123456");
    campo.dispatchEvent(new Event("input", { bubbles: true }));
    [...v.querySelectorAll("button")].find((b) => b.textContent?.includes("Volver al chat"))!.click();
  });
  await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  await expect.poll(acentoPintado).toBe(guardado);
  await page.waitForTimeout(1500);
  expect(await con("#123456")).toBe(0);
  expect(await acentoPintado()).toBe(guardado);
});

test("the chat screen's settings panel still saves a colour chosen just before it closed", async ({ page, pagina }) => {
  await abrirChat(page, pagina);
  await page.locator("[data-abrir-ajustes]").click();
  const panel = page.getByRole("dialog", { name: "Ajustes › Interfaz" });
  await expect(panel.getByLabel("Color de acento")).toBeVisible();
  const acentoPintado = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--color-rose-500"));
  const antes = await acentoPintado();

  await panel.evaluate((v) => {
    const campo = v.querySelector<HTMLInputElement>("input[type=color]")!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(campo, "#2255aa");
    campo.dispatchEvent(new Event("input", { bubbles: true }));
    [...v.querySelectorAll("button")].find((b) => b.textContent?.includes("Volver al chat"))!.click();
  });
  await expect(panel).toBeHidden();
  await expect
    .poll(async () => (await llamadas(page, "update_config")).map((l) => (l.args as { config: { ui: { accent_color: string | null } } }).config.ui.accent_color))
    .toEqual(["#2255aa"]);
  await expect.poll(acentoPintado).not.toBe(antes);
});
