// The entry carries the bundler's helpers that the other chunks use: each chunk imports them
// from it. A chunk asking for a helper the entry does not export would fail only when its
// screen is first opened, so every chunk of the build is loaded here.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { instalarPuenteFalso } from "./fakeBridge";
import { DIST, expect, test } from "./server";

const SCRIPTS = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".js"));

test("the first screen needs the entry alone before it runs, and every chunk links against it", async ({ page, pagina }) => {
  const pedidos: string[] = [];
  page.on("request", (r) => {
    const ruta = new URL(r.url()).pathname;
    if (ruta.endsWith(".js")) pedidos.push(ruta.slice(ruta.lastIndexOf("/") + 1));
  });
  await instalarPuenteFalso(page);
  await page.goto(pagina + "/");
  await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
  await expect(page.getByRole("button", { name: "Continuar" })).toBeVisible();

  // Nothing the entry imports statically: the entry module runs from its own file. Beside it, the
  // early module that starts loading the first screen imports nothing at all.
  const entrada = await page.locator("script[type=module]:not([async])").getAttribute("src");
  const adelanto = await page.locator("script[type=module][async]").getAttribute("src");
  const estaticos = await page.evaluate(async (src) => {
    const texto = await (await fetch(src!)).text();
    return [...texto.matchAll(/(?:^|[;}\s])import\s*(?:\{[^}]*\}\s*from\s*)?["']([^"']+)["']/g)].map((m) => m[1]);
  }, entrada);
  expect(estaticos).toEqual([]);
  expect(pedidos[0]).toBe(entrada!.slice(entrada!.lastIndexOf("/") + 1));
  const importaciones = await page.evaluate(async (src) => (await (await fetch(src!)).text()).match(/\bimport\s*[({"'`]/g) ?? [], adelanto);
  expect(importaciones).toEqual(["import("]);
  // The tour's module was asked for by the early module, not after the entry had run.
  const tour = pedidos.findIndex((f) => f.startsWith("OnboardingView-"));
  expect(tour).toBeGreaterThan(0);

  const fallos = await page.evaluate(async (archivos) => {
    const out: string[] = [];
    for (const f of archivos) {
      try {
        await import(/* @vite-ignore */ `/assets/${f}`);
      } catch (e) {
        // Only linking faults count; a chunk's own start may need a screen around it.
        if (e instanceof SyntaxError || /export|import/i.test(String(e))) out.push(`${f}: ${e}`);
      }
    }
    return out;
  }, SCRIPTS);
  expect(fallos).toEqual([]);
  // The tour is still there after every other module came in.
  await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
});
