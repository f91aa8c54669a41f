// The composer's field grows with its text up to its maximum (128 px at the default size), then scrolls, and shrinks again
// when text is taken out or sent.
import { llamadas } from "./fakeBridge";
import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

const sesiones = [{ id: "s1", title: "Uno", updated_at: new Date().toISOString() }];

test("the field grows line by line up to its maximum, scrolls beyond, and shrinks when lines go or the text is sent", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
  // Found by place: its name follows the run (the placeholder changes once the text is sent).
  const campo = page.locator("[data-composer] textarea");
  const alto = () => campo.evaluate((c) => c.getBoundingClientRect().height);
  const desborda = () => campo.evaluate((c) => c.scrollHeight > c.clientHeight + 1);
  await campo.click();
  await page.keyboard.type("una línea");
  const una = await alto();

  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("dos");
  await expect.poll(alto).toBeGreaterThan(una + 10);
  const dos = await alto();
  expect(await desborda()).toBe(false);

  // A long line wraps: the field grows for the wrapped part too.
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("palabra ".repeat(14));
  await expect.poll(alto).toBeGreaterThan(dos);
  expect(await desborda()).toBe(false);

  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type(`línea ${i}`);
  }
  // Its maximum is 128 px at the default text size; the page's density scales it.
  const maxima = await campo.evaluate((c) => parseFloat(getComputedStyle(c).maxHeight));
  expect(maxima).toBeGreaterThan(dos * 2);
  expect(maxima).toBeLessThanOrEqual(128);
  await expect.poll(alto).toBe(maxima);
  expect(await desborda()).toBe(true);

  // Taking lines out shrinks it again, to one line when one is left.
  await page.keyboard.press("Control+A");
  await page.keyboard.type("corto");
  await expect.poll(alto).toBe(una);
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("y otra");
  await expect.poll(alto).toBe(dos);
  await page.keyboard.press("Backspace");
  for (let i = 0; i < "y otra".length; i++) await page.keyboard.press("Backspace");
  await expect.poll(alto).toBe(una);
  await expect(campo).toHaveValue("corto");

  // Sent, the empty field is one line again.
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("segunda");
  await expect.poll(alto).toBe(dos);
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
  await expect(campo).toHaveValue("");
  await expect.poll(alto).toBe(una);
});
