import type { Page } from "@playwright/test";
import { abrirEspacios, archivos, caida, cuerpo } from "./fakeNotesPanel";
import { expect, test } from "./server";
import { llamadas } from "./fakeBridge";

// The page's file, found by the title in its front matter: a page keeps the file name of its
// first write, and on a busy machine that write may go out before the title is typed.
async function rutaDe(page: Page, titulo: string): Promise<string> {
  let ruta = "";
  await expect
    .poll(
      async () => {
        const a = await archivos(page);
        ruta = Object.keys(a).find((p) => a[p].includes(`\ntitulo: ${titulo}\n`)) ?? "";
        return ruta;
      },
      { timeout: 15_000 },
    )
    .not.toBe("");
  return ruta;
}

async function nuevaPaginaGuardada(page: Page, titulo: string): Promise<string> {
  await page.locator("[data-nueva-pagina]").click();
  // A page opens in the visual editor alone; these tests type in the Markdown beside it.
  await page.getByRole("button", { name: "Alternar vista dividida" }).click();
  await page.getByLabel("Título de la página").fill(titulo);
  await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 15_000 });
  return rutaDe(page, titulo);
}

const crudo = (page: Page) => page.locator('[data-editor="crudo"] .cm-content');

test.describe("notes sync with the exchange area", () => {
  test("an edit made while the area is failing is kept, marked and written once it answers", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    const ruta = await nuevaPaginaGuardada(page, "Lista de la compra");
    expect(Object.keys(await archivos(page))).toEqual([ruta]);

    await caida(page, true);
    await crudo(page).click();
    await page.keyboard.type("pan y leche");
    await expect(page.locator("[data-estado-nota]")).toHaveText("No se pudo guardar la nota", { timeout: 15_000 });
    await expect(page.locator("[data-error-nota]")).toBeVisible();
    expect(cuerpo((await archivos(page))[ruta])).toBe("");
    // The text stays on the page, in both editors.
    await expect(crudo(page)).toHaveText("pan y leche");
    await expect(page.locator('[data-editor="visual"] .ProseMirror')).toHaveText("pan y leche");

    await caida(page, false);
    // The window gaining focus pulls, and the pull writes every page with unsent edits.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 15_000 });
    expect(cuerpo((await archivos(page))[ruta])).toBe("pan y leche");
    await expect(page.locator("[data-error-nota]")).toHaveCount(0);
  });

  test("a change on the agent's side while the user edits gives a conflict copy, no lost text", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    const ruta = await nuevaPaginaGuardada(page, "Informe");
    await page.evaluate((r) => {
      const z = (window as any).__KAV_FAKE__.estado.zona;
      z.archivos[r] = z.archivos[r] + "Cifras revisadas por el agente";
    }, ruta);
    await crudo(page).click();
    await page.keyboard.type("Mis conclusiones");

    const filas = page.locator("[data-fila-pagina]");
    await expect(filas).toHaveCount(2, { timeout: 15_000 });
    await expect(filas.nth(0)).toHaveText("Informe — copia en conflicto");
    await expect(filas.nth(1)).toHaveText("Informe");
    // The copy is the open page and keeps what the user typed.
    await expect(crudo(page)).toHaveText("Mis conclusiones");
    const copia = await rutaDe(page, "Informe — copia en conflicto");
    await expect.poll(async () => cuerpo((await archivos(page))[copia]), { timeout: 15_000 }).toBe("Mis conclusiones");
    expect(cuerpo((await archivos(page))[ruta])).toBe("Cifras revisadas por el agente");

    await filas.nth(1).click();
    await expect(crudo(page)).toHaveText("Cifras revisadas por el agente");
  });
});

const visual = (page: Page) => page.locator('[data-editor="visual"] .ProseMirror');

test.describe("the open page's editors and the chat", () => {
  test("one undo history: what is typed in either editor is undone and redone from the other", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    const ruta = await nuevaPaginaGuardada(page, "Borrador");
    const deshacer = page.getByRole("button", { name: "Deshacer" });
    const rehacer = page.getByRole("button", { name: "Rehacer" });
    await expect(deshacer).toBeDisabled();

    await crudo(page).click();
    await page.keyboard.insertText("uno");
    await expect(visual(page)).toHaveText("uno");
    await visual(page).click();
    await page.keyboard.press("End");
    await page.keyboard.insertText(" dos");
    await expect(crudo(page)).toHaveText("uno dos");

    // Undo from the raw editor takes back the visual edit, then from the visual one the raw edit.
    await crudo(page).click();
    await page.keyboard.press("Control+z");
    await expect(visual(page)).toHaveText("uno");
    await expect(crudo(page)).toHaveText("uno");
    await visual(page).click();
    await page.keyboard.press("Control+z");
    await expect(crudo(page)).toHaveText("");
    await expect(deshacer).toBeDisabled();

    await page.keyboard.press("Control+Shift+z");
    await expect(crudo(page)).toHaveText("uno");
    await rehacer.click();
    await expect(visual(page)).toHaveText("uno dos");
    await expect(rehacer).toBeDisabled();
    // What the history lands on is the page's text, written to the exchange area.
    await expect.poll(async () => cuerpo((await archivos(page))[ruta]), { timeout: 15_000 }).toBe("uno dos");
  });

  test("Llevar a Kav· attaches the page to a new conversation's composer, and it goes out with the message", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await nuevaPaginaGuardada(page, "Acta: lunes");
    await crudo(page).click();
    await page.keyboard.insertText("# Acuerdos\n\n- [x] presupuesto ✓");
    await page.getByRole("button", { name: "Llevar a Kav·" }).click();

    await expect(page.getByRole("dialog", { name: "Espacios" })).toBeHidden();
    const chip = page.locator("[data-adjunto]");
    await expect(chip).toHaveCount(1);
    await expect(chip).toContainText("Acta_ lunes.md");
    await expect(page.getByText("Se adjuntó «Acta_ lunes.md» como documento a la conversación")).toBeVisible();
    expect((await llamadas(page, "create_session")).length).toBe(1);

    const campo = page.locator("[data-composer] textarea");
    await campo.fill("Resume el acta");
    await campo.press("Enter");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    // The page's text is uploaded, and goes with the message beside the stored file's path.
    const subidas = await llamadas(page, "upload_attachment");
    expect(subidas).toHaveLength(1);
    const subida = subidas[0].args as { sessionId: string; file: { name: string; mime_type: string; base64: string } };
    expect(subida.sessionId).toBe((envio.args as { sessionId: string }).sessionId);
    expect([subida.file.name, subida.file.mime_type]).toEqual(["Acta_ lunes.md", "text/markdown"]);
    expect(Buffer.from(subida.file.base64, "base64").toString("utf8")).toBe("# Acuerdos\n\n- [x] presupuesto ✓");
    const adjuntos = (envio.args as { attachments: { name: string; mime_type: string; base64: string; path?: string }[] }).attachments;
    expect(adjuntos.map((a) => [a.name, a.mime_type, a.path])).toEqual([["Acta_ lunes.md", "text/markdown", "/opt/data/work/inbox/Acta_ lunes.md"]]);
    expect(adjuntos[0].base64).toBe(subida.file.base64);
  });
});

test.describe("notes hub", () => {
  test("views, renaming a page with F2 and dragging it onto a space", async ({ page, pagina }) => {
    await abrirEspacios(page, pagina);
    await page.evaluate(() => {
      const z = (window as any).__KAV_FAKE__.estado.zona;
      z.carpetas.push("Clientes");
      z.archivos["Clientes/plan.md"] = "---\ntitulo: Plan\nactualizado: 2026-03-01T10:00:00.000Z\n---\n\n# Objetivo\n\n**Lanzar** la web";
      z.archivos["idea.md"] = "---\ntitulo: Idea suelta\nactualizado: 2026-03-07T10:00:00.000Z\n---\n\nprobar el [[tablero]]";
      window.dispatchEvent(new Event("focus"));
    });
    const filas = page.locator("[data-fila-pagina]");
    await expect(filas).toHaveCount(2, { timeout: 15_000 });

    // Home: the space with its count, then the newest pages with their excerpts.
    await expect(page.getByRole("heading", { name: "Tu espacio de ideas" })).toBeVisible();
    await expect(page.locator('[data-tarjeta-espacio="Clientes"]')).toHaveText("Clientes1 página");
    const tarjetas = page.locator("[data-tarjeta-nota]");
    await expect(tarjetas.nth(0)).toContainText("Idea suelta");
    await expect(tarjetas.nth(1).locator("[data-extracto]")).toHaveText("Objetivo Lanzar la web");

    // Pinned is empty until a card is pinned.
    await page.locator('[data-vista-notas="pinned"]').click();
    await expect(page.getByText("Tus imprescindibles, aquí")).toBeVisible();
    await page.locator('[data-vista-notas="recent"]').click();
    await tarjetas.filter({ hasText: "Plan" }).getByRole("button", { name: "Fijar página" }).click();
    await page.locator('[data-vista-notas="pinned"]').click();
    await expect(tarjetas).toHaveCount(1);
    await expect(tarjetas.nth(0)).toContainText("Plan");

    // F2 on the sidebar row renames the page and its file.
    const fila = filas.filter({ hasText: "Idea suelta" });
    await fila.focus();
    await page.keyboard.press("F2");
    const dialogo = page.getByRole("dialog", { name: "Renombrar página" });
    await dialogo.getByLabel("Título de la página").fill("Idea final");
    await dialogo.getByRole("button", { name: "Guardar" }).click();
    await expect(dialogo).toHaveCount(0);
    await expect(filas.filter({ hasText: "Idea final" })).toHaveCount(1);
    await expect.poll(async () => Object.keys(await archivos(page)).sort(), { timeout: 15_000 }).toEqual(["Clientes/plan.md", "idea-final.md"]);

    // Dragged onto the space, the page and its file move there.
    await filas.filter({ hasText: "Idea final" }).dragTo(page.locator('[data-espacio="Clientes"]'));
    await expect(page.locator('[data-espacio="Clientes"]')).toContainText("2");
    await expect.poll(async () => Object.keys(await archivos(page)).sort(), { timeout: 15_000 }).toEqual(["Clientes/idea-final.md", "Clientes/plan.md"]);
    await page.locator('[data-espacio="Clientes"]').click();
    await expect(page.getByRole("heading", { name: "Clientes" })).toBeVisible();
    await expect(tarjetas).toHaveCount(2);

    // A card dragged by its text onto "Sin espacio" leaves the space.
    await tarjetas.filter({ hasText: "Plan" }).locator("[data-extracto]").dragTo(page.locator("[data-sin-espacio]"));
    await expect(tarjetas).toHaveCount(1);
    await expect(page.locator("[data-sin-espacio]")).toContainText("1");
    await expect.poll(async () => Object.keys(await archivos(page)).sort(), { timeout: 15_000 }).toEqual(["Clientes/idea-final.md", "plan.md"]);
  });

  test("on a narrow window Escape and the back gesture hide the sidebar before they close the panel", async ({ page, pagina }) => {
    await page.setViewportSize({ width: 600, height: 800 });
    await abrirEspacios(page, pagina);
    const panel = page.getByRole("dialog", { name: "Espacios" });
    const barra = page.getByRole("complementary", { name: "Navegación de Espacios" });
    const abrirNavegacion = page.getByRole("button", { name: "Abrir la navegación" });

    await abrirNavegacion.click();
    await expect(barra).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(barra).toHaveCount(0);
    await expect(panel).toBeVisible();

    await abrirNavegacion.click();
    await expect(barra).toBeVisible();
    await page.goBack();
    await expect(barra).toHaveCount(0);
    await expect(panel).toBeVisible();
    await page.goBack();
    await expect(panel).toHaveCount(0);
    // The rail button that opened the panel has the focus again.
    await expect(page.locator('[data-vista="espacios"]')).toBeFocused();
  });
});

test.describe("the workspace's look", () => {
  // Colours as the browser paints them: "#rrggbb", "rgb(…)" or, for mixes, "color(srgb …)".
  const canales = (c: string): number[] => {
    const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c.trim());
    if (hex) return hex.slice(1).map((h) => parseInt(h, 16));
    const srgb = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)/.exec(c.trim());
    if (srgb) return srgb.slice(1).map((x) => Number(x) * 255);
    const rgb = /^rgba?\((\d+)[ ,]+(\d+)[ ,]+(\d+)/.exec(c.trim());
    if (rgb) return rgb.slice(1).map(Number);
    throw new Error(`colour not understood: ${c}`);
  };
  const mezcla = (a: number[], b: number[], parte: number) => a.map((x, i) => x * parte + b[i] * (1 - parte));
  const igual = (visto: string, esperado: number[]) => {
    const v = canales(visto);
    expect(v.every((x, i) => Math.abs(x - esperado[i]) <= 1.5), `${visto} ≠ rgb(${esperado.map(Math.round).join(", ")})`).toBe(true);
  };

  for (const [tema, acento] of [
    ["light", [225, 29, 72]],
    ["dark", [251, 113, 133]],
  ] as const) {
    test(`${tema} theme: paper, sidebar, accent, selection, highlight and tag tints come from the theme`, async ({ page, pagina }) => {
      await abrirEspacios(page, pagina, { theme: tema });
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${tema}\\b`));
      const ruta = await nuevaPaginaGuardada(page, "Colores");
      await crudo(page).click();
      await page.keyboard.insertText("Una <mark>clave</mark>");
      await expect(visual(page).locator("mark")).toHaveText("clave");
      await expect.poll(async () => cuerpo((await archivos(page))[ruta]), { timeout: 15_000 }).toBe("Una <mark>clave</mark>");
      await page.getByLabel("Añadir etiquetas").fill("urgente");
      await page.keyboard.press("Enter");
      await expect(page.locator("[data-etiquetas-pagina] > span")).toHaveText("#urgente");

      const v = await page.evaluate(() => {
        const estilo = (sel: string) => getComputedStyle(document.querySelector(sel)!);
        const tema = getComputedStyle(document.documentElement);
        return {
          card: tema.getPropertyValue("--card"),
          sidebar: tema.getPropertyValue("--sidebar"),
          raiz: estilo("[data-panel-notas]").backgroundColor,
          letra: estilo("[data-panel-notas]").fontSize,
          interlineado: estilo("[data-panel-notas]").lineHeight,
          barra: estilo('[data-panel-notas] aside').backgroundColor,
          nueva: estilo("[data-nueva-pagina]").backgroundColor,
          fila: estilo('[data-fila-pagina][aria-current="page"]').backgroundColor,
          resaltado: estilo('[data-editor="visual"] mark').backgroundColor,
          etiqueta: estilo("[data-etiquetas-pagina] > span").backgroundColor,
        };
      });
      const papel = canales(v.card);
      // The theme really is the one asked for: light paper in a light theme, dark in a dark one.
      expect(papel.reduce((a, b) => a + b, 0) / 3 > 128).toBe(tema === "light");
      igual(v.raiz, papel);
      igual(v.barra, canales(v.sidebar));
      igual(v.nueva, [...acento]);
      igual(v.fila, mezcla([...acento], papel, 0.25));
      igual(v.resaltado, mezcla([...acento], papel, 0.25));
      igual(v.etiqueta, mezcla([...acento], papel, 0.12));
      expect([v.letra, v.interlineado]).toEqual(["13px", "19.5px"]);
    });
  }
});
