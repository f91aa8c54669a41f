import type { Page } from "@playwright/test";
import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

async function ponerEnlace(page: Page, href: string) {
  await page.evaluate((h) => {
    const a = document.createElement("a");
    a.href = h;
    a.id = "enlace-prueba";
    a.textContent = "enlace";
    a.style.cssText = "position:fixed;top:200px;left:200px;z-index:9999";
    document.body.appendChild(a);
  }, href);
}

test.describe("links", () => {
  test.beforeEach(async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      usuario: "ana",
      guion: { "opener:open_url": { ok: null } },
    });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  });

  for (const href of ["javascript:window.__enlaceEjecutado=1", "data:text/html,<h1>x</h1>", "file:///etc/passwd"]) {
    test(`a ${href.split(":")[0]}: link does nothing`, async ({ page }) => {
      const antes = page.url();
      await ponerEnlace(page, href);
      await page.click("#enlace-prueba");
      await page.click("#enlace-prueba", { button: "middle" });
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 50)));
      expect(page.url()).toBe(antes);
      expect(await page.evaluate(() => (window as any).__enlaceEjecutado)).toBeUndefined();
      expect(await llamadas(page, "opener:open_url")).toHaveLength(0);
      expect(page.context().pages()).toHaveLength(1);
    });
  }

  test("an outside https link opens with the system, not in the page", async ({ page }) => {
    const antes = page.url();
    await ponerEnlace(page, "https://example.org/informe?x=1");
    await page.click("#enlace-prueba");
    await expect.poll(async () => (await llamadas(page, "opener:open_url")).map((l) => l.args)).toEqual([
      { url: "https://example.org/informe?x=1" },
    ]);
    expect(page.url()).toBe(antes);
  });

  test("mailto: goes to the system as well", async ({ page }) => {
    await ponerEnlace(page, "mailto:ana@example.org");
    await page.click("#enlace-prueba");
    await expect.poll(async () => (await llamadas(page, "opener:open_url")).length).toBe(1);
  });

  test("a link inside the page is left to the page", async ({ page }) => {
    await ponerEnlace(page, "#/settings");
    await page.click("#enlace-prueba");
    await expect(page.locator("[data-pantalla=settings]")).toBeVisible();
    expect(await llamadas(page, "opener:open_url")).toHaveLength(0);
  });

  test("when the system cannot open it, the address is copied instead", async ({ page, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.evaluate(() => {
      const f = (window as any).__KAV_FAKE__;
      f.responder("opener:open_url", { error: "no opener" });
      f.responder("shell:open", { error: "no shell" });
      window.open = () => null;
    });
    await ponerEnlace(page, "https://example.org/copia");
    await page.click("#enlace-prueba");
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("https://example.org/copia");
  });
});
