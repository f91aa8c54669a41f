// The soft background behind the tour and the sign-in: the canvas it paints must show the
// same picture as the discs drawn by the browser itself (their colour through a CSS radial
// gradient mask of the blurred profile), in both themes, after a theme change and a resize.
import type { Page } from "@playwright/test";
import { DISCOS_FONDO, ESCALA_FONDO, geometriaDisco } from "../src/ui/shared/blurredDisc";
import { instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

const fondo = (page: Page) => page.locator("[data-pantalla=onboarding] > [aria-hidden]").first();

/** The reference: the discs as masked layers, put in place of the canvas. */
async function ponerReferencia(page: Page) {
  const caja = (await fondo(page).boundingBox())!;
  const capas = DISCOS_FONDO.map((d) => {
    const g = geometriaDisco(d, caja.width, caja.height);
    const paradas = g.paradas.map((p) => `rgba(0,0,0,${p.alfa.toFixed(4)}) ${(p.pos * 100).toFixed(2)}%`).join(", ");
    return {
      color: d.color,
      opacity: d.opacity,
      mascara: `radial-gradient(${g.rx.toFixed(1)}px ${g.ry.toFixed(1)}px at ${g.cx.toFixed(1)}px ${g.cy.toFixed(1)}px, ${paradas})`,
    };
  });
  await fondo(page).evaluate((raiz, capas) => {
    const lienzo = raiz.querySelector("canvas")!;
    lienzo.style.visibility = "hidden";
    for (const c of capas) {
      const div = document.createElement("div");
      div.dataset.referencia = "";
      Object.assign(div.style, { position: "absolute", inset: "0", background: c.color, opacity: String(c.opacity) });
      div.style.setProperty("mask-image", c.mascara);
      div.style.setProperty("-webkit-mask-image", c.mascara);
      raiz.insertBefore(div, lienzo);
    }
  }, capas);
}

async function quitarReferencia(page: Page) {
  await fondo(page).evaluate((raiz) => {
    raiz.querySelectorAll("[data-referencia]").forEach((d) => d.remove());
    raiz.querySelector("canvas")!.style.visibility = "";
  });
}

/** Largest channel difference (0-255) and root mean square difference (fraction) of two shots. */
async function comparar(page: Page, a: Buffer, b: Buffer) {
  return page.evaluate(
    async ([a, b]) => {
      const pixeles = async (b64: string) => {
        const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const c = new OffscreenCanvas(img.width, img.height).getContext("2d")!;
        c.drawImage(img, 0, 0);
        return c.getImageData(0, 0, img.width, img.height).data;
      };
      const [pa, pb] = [await pixeles(a), await pixeles(b)];
      let max = 0;
      let suma = 0;
      let n = 0;
      for (let i = 0; i < pa.length; i += 4)
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(pa[i + k] - pb[i + k]);
          max = Math.max(max, d);
          suma += (d / 255) ** 2;
          n++;
        }
      return { max, rmse: Math.sqrt(suma / n) };
    },
    [a.toString("base64"), b.toString("base64")] as const,
  );
}

async function compararConReferencia(page: Page) {
  // Only the background. The browser dithers gradients, so every pixel may be one level apart.
  await page.addStyleTag({ content: "[data-pantalla=onboarding] > :not([aria-hidden]) { visibility: hidden !important }" });
  const pintado = await fondo(page).screenshot({ animations: "disabled" });
  await ponerReferencia(page);
  const referencia = await fondo(page).screenshot({ animations: "disabled" });
  await quitarReferencia(page);
  return comparar(page, pintado, referencia);
}

test("the soft background paints the discs' picture in both themes, after a theme change and a resize", async ({ page, pagina }) => {
  await instalarPuenteFalso(page);
  await page.goto(pagina + "/");
  await expect(page.locator("[data-pantalla=onboarding] canvas[data-discos]")).toBeVisible();

  const oscuro = await compararConReferencia(page);
  expect(oscuro.max).toBeLessThanOrEqual(3);
  expect(oscuro.rmse).toBeLessThan(0.006);

  // The theme is a class on the root: the canvas must follow it without a remount.
  await page.evaluate(() => {
    document.documentElement.classList.remove("dark");
    document.documentElement.classList.add("light");
  });
  const claro = await compararConReferencia(page);
  expect(claro.max).toBeLessThanOrEqual(3);
  expect(claro.rmse).toBeLessThan(0.006);

  await page.setViewportSize({ width: 900, height: 700 });
  await expect
    .poll(() => fondo(page).evaluate((r) => (r.querySelector("canvas") as HTMLCanvasElement).width))
    .toBe(Math.ceil(900 * ESCALA_FONDO));
  const pequena = await compararConReferencia(page);
  expect(pequena.max).toBeLessThanOrEqual(3);
  expect(pequena.rmse).toBeLessThan(0.006);
});
