// The settings on their own route: the same sections as the chat's panel, and leaving the
// route drops a change still waiting for its save.
import { abrirChat } from "./pantallaChat";
import { llamadas } from "./puenteFalso";
import { expect, test } from "./servidor";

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

  await vista.getByLabel("Color de acento").fill("#123456");
  await vista.getByRole("button", { name: "Volver al chat" }).click();
  await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  // Well past the delay, nothing was saved.
  await page.waitForTimeout(1500);
  expect(await con("#123456")).toBe(0);
});
