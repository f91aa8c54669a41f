// No screen shows a catalogue key where its text should be. Every route is walked, with the
// panels and dialogs that open over it, and every recipe is shown in each place recipes appear
// (the library, the novelties, the sign-in showcase, the first-use wizard's demo): a text or a
// name that reads like "grupo.clave" of a namespace is a text the catalogue did not give.
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "@playwright/test";
import { RUTAS, type Ruta } from "../src/app/routes";
import { clavesCrudas, gruposDe } from "../src/platform/i18n/clavesCrudas";
import { abrirChat, conversacionCorta, guionPantalla, guionTitularDelAsistente } from "./chatScreen";
import { configPorDefecto, configVista, instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

const CARPETA = resolve(import.meta.dirname, "../src/platform/locales/es");
const NAMESPACES = readdirSync(CARPETA).filter((f) => f.endsWith(".json")).map((f) => f.replace(/\.json$/, ""));
// A raw key starts with a group of some namespace; it need not be in the catalogue at all (a key
// no language has is the one that shows).
const GRUPOS = gruposDe(NAMESPACES.map((ns) => JSON.parse(readFileSync(resolve(CARPETA, `${ns}.json`), "utf8"))));

/** Every key-shaped text on the page: text nodes and the names a screen reader reads. */
async function clavesEnPantalla(page: Page): Promise<string[]> {
  const textos = await page.evaluate(() => {
    const salida: string[] = [];
    const recorrer = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = recorrer.currentNode as Node | null; n; n = recorrer.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        const padre = n.parentElement;
        if (padre && !padre.closest("script, style, [contenteditable=true], textarea, pre, code")) salida.push(n.textContent ?? "");
      } else if (n instanceof HTMLElement) {
        for (const a of ["title", "aria-label", "aria-description", "placeholder", "alt", "aria-valuetext"]) {
          const v = n.getAttribute(a);
          if (v) salida.push(v);
        }
      }
    }
    return salida;
  });
  return [...new Set(textos.flatMap((t) => clavesCrudas(t, GRUPOS)))];
}

async function sinClaves(page: Page, donde: string) {
  await page.evaluate(() => document.fonts.ready);
  expect(await clavesEnPantalla(page), donde).toEqual([]);
}

// Every recipe can be offered: the infographic skill is there and routines are on.
const todasLasRecetas = {
  list_skills: { ok: { skills: [{ id: "kav-infografia", label: "Infografía" }] } },
  gateway_capabilities: { ok: { features: { jobs_admin: true } } },
};

const IDIOMAS = ["es", "ca", "gl", "ca-valencia", "eu", "en"] as const;

// How each route is reached; keyed by the routes list, so a new route must be walked here.
const RUTA: Record<Ruta, (page: Page, pagina: string, idioma: string) => Promise<void>> = {
  chat: async (page, pagina, idioma) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: RUTAS.chat, ui: { locale: idioma }, guion: todasLasRecetas });
    await sinClaves(page, "chat");
    // The recipe library lists every recipe.
    await page.locator('[data-vista="recetas"]').click();
    await expect(page.locator("[data-receta-biblioteca]")).toHaveCount(16);
    await sinClaves(page, "recipe library");
  },
  conversacion: async (page, pagina, idioma) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: RUTAS.conversacion.replace(":sessionId", "s1"), ui: { locale: idioma } });
    await page.locator('[data-mensaje="m2"]').waitFor();
    await sinClaves(page, "conversation");
  },
  ajustes: async (page, pagina, idioma) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.locale = idioma)), usuario: "ana", guion: todasLasRecetas });
    await page.goto(pagina + "/#" + RUTAS.ajustes);
    await page.locator("[data-panel-ajustes]").waitFor();
    const secciones = await page.locator("[data-seccion-nav]").evaluateAll((l) => l.map((e) => e.getAttribute("data-seccion-nav")!));
    expect(secciones.length).toBeGreaterThan(3);
    for (const s of secciones) {
      await page.locator(`[data-seccion-nav="${s}"]`).click();
      await sinClaves(page, `settings, ${s}`);
    }
  },
  login: async (page, pagina, idioma) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.locale = idioma)) });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(pagina + "/#" + RUTAS.login);
    await page.locator("[data-pantalla=login]").waitFor();
    // Each recipe of the showcase in turn.
    const puntos = page.locator("[data-punto-escaparate]");
    await expect(page.locator("[data-escaparate]")).toHaveCount(1);
    const total = await puntos.count();
    for (let i = 0; i < Math.max(total, 1); i++) {
      if (total) await puntos.nth(i).click();
      await sinClaves(page, `sign-in showcase ${i + 1}`);
    }
  },
  avatar: async (page, pagina, idioma) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.locale = idioma)), usuario: "ana" });
    await page.goto(pagina + "/#" + RUTAS.avatar);
    await page.locator("#root > *").first().waitFor();
    await sinClaves(page, "floating avatar");
  },
};

test.describe("no screen shows a catalogue key", () => {
  test("the detector finds a raw key and passes a real text", async ({ page }) => {
    await page.setContent(`<p>Pide: unir-pdf.gancho</p><span title="chat:sidebar.nada">x</span><p>Guarda kav-conexiones.json en agente.miempresa.es</p>`);
    expect((await clavesEnPantalla(page)).sort()).toEqual(["chat:sidebar.nada", "unir-pdf.gancho"]);
  });

  for (const idioma of IDIOMAS) {
    for (const [nombre, abrir] of Object.entries(RUTA)) {
      test(`${idioma}: ${nombre}`, async ({ page, pagina }) => {
        await abrir(page, pagina, idioma);
      });
    }

    test(`${idioma}: the tour`, async ({ page, pagina }) => {
      const c = configPorDefecto();
      c.ui.locale = idioma;
      await instalarPuenteFalso(page, { config: c });
      await page.goto(pagina + "/");
      await page.locator("[data-pantalla]").first().waitFor();
      await sinClaves(page, "tour");
    });

    test(`${idioma}: every recipe in the novelties`, async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista((x) => (x.ui.locale = idioma)), usuario: "ana", guion: todasLasRecetas });
      await page.goto(pagina + "/#" + RUTAS.ajustes);
      await page.locator('[data-seccion-nav="novedades"]').click();
      const tarjetas = page.locator("[data-novedad]");
      await expect(tarjetas.first()).toBeVisible();
      await sinClaves(page, "novelties");
      const ids = await tarjetas.evaluateAll((l) => l.map((e) => e.getAttribute("data-novedad")!));
      for (const id of ids) {
        await page.locator(`[data-novedad="${id}"]`).click();
        await page.locator(`[data-receta="${id}"]`).waitFor();
        await sinClaves(page, `novelty ${id}`);
        await page.locator("[data-receta-vista] > button").first().click();
      }
    });

    test(`${idioma}: the first-use wizard, step by step`, async ({ page, pagina }) => {
      // Its demo steps show recipes too.
      await instalarPuenteFalso(page, { config: configVista((x) => { x.ui.locale = idioma; x.ui.configuracion_inicial_vista = false; }), usuario: "ana",
        guion: {
          ...guionPantalla(),
          ...todasLasRecetas,
          ...guionTitularDelAsistente,
        },
      });
      await page.goto(pagina + "/#/chat");
      const asistente = page.locator("[data-pantalla=asistente]");
      await expect(asistente).toBeVisible();
      const vistos: string[] = [];
      for (let i = 0; i < 12 && (await asistente.count()); i++) {
        const paso = (await asistente.getAttribute("data-paso")) ?? "";
        if (vistos.at(-1) === paso) break;
        vistos.push(paso);
        await sinClaves(page, `first-use wizard, ${paso}`);
        await page.locator("[data-continuar]").click();
        await expect.poll(async () => ((await asistente.count()) ? await asistente.getAttribute("data-paso") : "fin")).not.toBe(paso);
      }
      expect(vistos.some((p) => p.startsWith("demo")), vistos.join(", ")).toBe(true);
    });
  }
});
