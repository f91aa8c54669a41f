// Small things a user sees, against the fake bridge: the wizard's step dots in both themes, the
// agent header's badge, the assistant preview's closing stop and the vault's manual form.
import type { Page } from "@playwright/test";
import { abrirChat, guionPantalla } from "./chatScreen";
import { configVista, instalarPuenteFalso, llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

// Contrast of an element's background against the first opaque background behind it, both
// painted on a canvas the way the engine resolves them (theme colours come as oklab mixes).
async function contrasteConFondo(page: Page, selector: string): Promise<number> {
  const [a, b] = await page.locator(selector).first().evaluate((el) => {
    let fondo = getComputedStyle(document.body).backgroundColor;
    for (let e: Element | null = el.parentElement; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      const x = document.createElement("canvas").getContext("2d")!;
      x.fillStyle = c;
      x.fillRect(0, 0, 1, 1);
      if (x.getImageData(0, 0, 1, 1).data[3] > 230) {
        fondo = c;
        break;
      }
    }
    const pintar = (capas: string[]) => {
      const x = document.createElement("canvas").getContext("2d")!;
      for (const c of capas) {
        x.fillStyle = c;
        x.fillRect(0, 0, 1, 1);
      }
      return [...x.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    return [pintar([fondo, getComputedStyle(el).backgroundColor]), pintar([fondo])];
  });
  const lum = (rgb: number[]) => {
    const [r, g, bl] = rgb.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

for (const tema of ["light", "dark"] as const) {
  test(`${tema} theme: the wizard's dots of the steps still to come can be seen`, async ({ page, pagina }) => {
    await page.setViewportSize({ width: 960, height: 720 });
    await instalarPuenteFalso(page, {
      config: configVista((c) => {
        c.ui.configuracion_inicial_vista = false;
        c.ui.theme = tema;
      }),
      usuario: "ana",
      guion: {
        ...guionPantalla(),
        get_personalizacion: {
          ok: { disponible: true, datos: { identidad: { nombre: "" }, preferencias: {}, reglas: { identidad: { nombre: { tipo: "texto", requerido: true, max: 40 } } }, logo: null, permisos: { puede_editar: true } } },
        },
        listar_integraciones: { ok: { disponible: true, datos: { puede_gestionar: true, servicios: [] } } },
      },
    });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=asistente]")).toBeVisible();
    const pendiente = page.locator("[data-punto-paso=pendiente]").first();
    await expect(pendiente).toBeVisible();
    expect(await contrasteConFondo(page, "[data-punto-paso=pendiente]")).toBeGreaterThan(1.5);
    await page.screenshot({ path: `test-results/asistente-puntos-${tema}.png` });
  });
}

test("the agent header's 'Ver espacio del agente' is a badge, not a button", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { sesiones: [{ id: "s1", title: "Hola" }], ruta: "/chat/s1", mensajes: { s1: [] } });
  const insignia = page.locator("[data-insignia-espacio]");
  await expect(insignia).toHaveText("Ver espacio del agente");
  await expect(page.getByRole("button", { name: "Ver espacio del agente" })).toHaveCount(0);
  const estilo = await insignia.evaluate((el) => {
    const cs = getComputedStyle(el);
    return { borde: cs.borderTopWidth, cursor: cs.cursor };
  });
  expect(estilo).toEqual({ borde: "0px", cursor: "default" });
});

const REGLAS = { identidad: { nombre: { tipo: "texto", requerido: true, max: 40 }, rol: { tipo: "texto", max: 90 }, organizacion: { tipo: "texto", max: 80 } } };
const personalizacion: Guion = {
  get_personalizacion: {
    ok: { disponible: true, datos: { identidad: { nombre: "Lía", rol: "Administración" }, preferencias: {}, reglas: REGLAS, permisos: { puede_editar: true }, logo: null } },
  },
  "app:version": { ok: "0.1.9" },
  marcar_novedades_vistas: { ok: null },
};

test("the assistant preview ends in one full stop after an organisation ending in one", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { guion: personalizacion });
  await page.locator("[data-abrir-ajustes]").click();
  await page.locator("[data-seccion-nav=personalizacion]").click();
  const editor = page.locator("[data-editor-asistente]");
  await editor.getByRole("tab", { name: "Identidad" }).click();
  await editor.getByLabel("Para quién trabaja").fill("Óptica Núñez S.L.");
  await expect(editor.locator("[data-saludo-asistente]")).toHaveText("Hola, soy Lía. Administración en Óptica Núñez S.L.");
  await editor.getByLabel("Para quién trabaja").fill("Óptica Núñez");
  await expect(editor.locator("[data-saludo-asistente]")).toHaveText("Hola, soy Lía. Administración en Óptica Núñez.");
});

test("the team notice's top strip moves the window", async ({ page, pagina }) => {
  await abrirChat(page, pagina, {
    guion: {
      leer_yo: { ok: { nombre: "Ana", usuario: "ana", rol: "member" } },
      leer_aviso_equipo: { ok: { version: "v1", titulo: "Normas del equipo", texto: "Trata bien los datos.", boton: "Acepto", aceptado: false } },
      window_start_dragging: { ok: null },
      window_is_maximized: { ok: false },
    },
  }).catch(() => {}); // the notice stands in front of the chat screen
  const barra = page.locator("[data-barra-aviso]");
  await expect(barra).toBeVisible();
  const caja = (await barra.boundingBox())!;
  await page.mouse.move(caja.x + 40, caja.y + caja.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await expect.poll(async () => (await llamadas(page, "window_start_dragging")).length).toBe(1);
});

test("the mention list is opaque over the messages, also in a theme with a see-through floating surface", async ({ page, pagina }) => {
  // One task to mention.
  await page.addInitScript(() =>
    localStorage.setItem(
      "kav_vozedav_tasks_v2",
      JSON.stringify({ tasks: [{ id: "t-1", title: "Preparar el informe", description: "", columnId: "todo", priority: "medium", aiAssigned: false, tags: [], subtasks: [], comments: [], createdAt: "2026-01-01T00:00:00Z" }] }),
    ),
  );
  await abrirChat(page, pagina, { sesiones: [{ id: "s1", title: "Hola" }], ruta: "/chat/s1", mensajes: { s1: [] }, ui: { theme_id: "kav", theme: "dark" } });
  await page.locator("[data-composer] textarea").click();
  await page.keyboard.type("@");
  const lista = page.locator("[data-menciones]");
  await expect(lista).toBeVisible();
  const alfa = await lista.evaluate((el) => {
    const x = document.createElement("canvas").getContext("2d")!;
    x.fillStyle = getComputedStyle(el).backgroundColor;
    x.fillRect(0, 0, 1, 1);
    return x.getImageData(0, 0, 1, 1).data[3];
  });
  expect(alfa).toBe(255);
});

test("the sign-in screen's footer logo is not offered when the build has no website", async ({ page, pagina }) => {
  await instalarPuenteFalso(page, { config: configVista() });
  await page.goto(pagina + "/#/login");
  await expect(page.locator("[data-pantalla=login]")).toBeVisible();
  await expect(page.getByRole("button", { name: "VantoREL" })).toHaveCount(0);
});
