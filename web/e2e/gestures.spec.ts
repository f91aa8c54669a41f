import type { Page } from "@playwright/test";
import { configVista, instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

const actual = (page: Page) => page.locator("[data-pantalla=onboarding] [data-receta]").getAttribute("data-receta");

async function deslizar(page: Page, dx: number) {
  const caja = (await page.locator("[data-pantalla=onboarding] [data-receta]").boundingBox())!;
  const x = caja.x + caja.width / 2;
  const y = caja.y + 40;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(x + (dx * i) / 8, y);
  await page.mouse.up();
}

test.describe("tour gestures", () => {
  test("a swipe of 40 pixels keeps the slide; a longer one moves on, and back", async ({ page, pagina }) => {
    await instalarPuenteFalso(page);
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    const primera = await actual(page);
    await deslizar(page, -40);
    // Released short of the threshold, the slide springs back to its place and stays.
    const desplazamiento = () =>
      page.locator("[data-pantalla=onboarding] [data-receta]").evaluate((el) => {
        const t = getComputedStyle(el.parentElement!).transform;
        return t === "none" ? 0 : new DOMMatrix(t).m41;
      });
    await expect.poll(desplazamiento).toBe(0);
    expect(await actual(page)).toBe(primera);
    await deslizar(page, -120);
    await expect.poll(() => actual(page)).not.toBe(primera);
    await deslizar(page, 120);
    await expect.poll(() => actual(page)).toBe(primera);
  });

  test("arrow keys move between slides and a dot jumps to its slide", async ({ page, pagina }) => {
    await instalarPuenteFalso(page);
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    const primera = await actual(page);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => actual(page)).toBe(primera);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => actual(page)).not.toBe(primera);
    // The dots are named in words ("Diapositiva 1 de 6"), not by the bare number.
    await page.getByRole("button", { name: /^Diapositiva 1 de \d+$/ }).click();
    await expect.poll(() => actual(page)).toBe(primera);
  });
});

test("Enter on the focused main button moves one slide, not two", async ({ page, pagina }) => {
  await instalarPuenteFalso(page);
  await page.goto(pagina + "/");
  await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
  const puntos = page.locator("[data-pantalla=onboarding] [aria-current]");
  await page.getByRole("button", { name: "Continuar" }).click();
  await expect(puntos.nth(1)).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("Enter");
  await expect(puntos.nth(2)).toHaveAttribute("aria-current", "true");
  await expect(puntos.nth(3)).toHaveAttribute("aria-current", "false");
});

test.describe("the face on the sign-in screen", () => {
  const cara = (page: Page) => page.locator("[data-pantalla=login] svg[data-expresion]").first();

  for (const [kind, expresion, animacion] of [
    ["timeout", "confundido", ""],
    ["gateway_unreachable", "confundido", ""],
    ["unauthorized", "triste", "negar"],
  ] as const) {
    test(`a failure of kind ${kind} shows "${expresion}"`, async ({ page, pagina }) => {
      await instalarPuenteFalso(page, {
        config: configVista(),
        guion: { login: { error: { kind, message: "x" } } },
      });
      await page.goto(pagina + "/#/login");
      await page.getByLabel("Usuario").fill("ana");
      await page.getByLabel("Contraseña").fill("x");
      await page.getByRole("button", { name: "Iniciar sesión" }).click();
      await expect(cara(page)).toHaveAttribute("data-expresion", expresion);
      await expect(cara(page)).toHaveAttribute("data-animacion", animacion);
    });
  }

  test("typing the password covers the eyes; leaving the field uncovers them", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Contraseña").focus();
    await expect(cara(page)).toHaveAttribute("data-expresion", "ojos-cerrados");
    await page.getByLabel("Usuario").focus();
    await expect(cara(page)).toHaveAttribute("data-expresion", "normal");
  });
});
