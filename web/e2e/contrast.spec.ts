// Text and controls against their background, in both themes, on every screen and in every state
// that shows a badge or a note of its own colour (an expired credential, a blocked or urgent task,
// an action that moves money, who else is in a conversation), measured by axe-core's
// colour-contrast rule (4.5:1 for text, 3:1 for large text). Each screen is measured once it is
// whole (enCalma): a half-drawn one would be measured at whatever it showed then.
import type { Locator, Page } from "@playwright/test";
import { createRequire } from "node:module";
import { abrirChat, guionPantalla } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { configPorDefecto, configVista, instalarPuenteFalso, type Guion } from "./fakeBridge";
import { enCalma } from "./enCalma";
import { GUION } from "./fakeNotesPanel";
import { expect, test } from "./server";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
// Each screen is read at least twice (see contrasteInsuficiente), and a loaded machine reads slowly.
test.describe.configure({ timeout: 60_000 });

// One reading of the checker, once the screen is whole.
async function medir(page: Page, listos: Locator[]): Promise<string[]> {
  await enCalma(page, ...listos);
  // Transitions end first: a fading element is measured at its final colour.
  await page.evaluate(() => {
    if (document.getElementById("sin-transiciones")) return;
    const estilo = document.createElement("style");
    estilo.id = "sin-transiciones";
    estilo.textContent = "*, *::before, *::after { transition: none !important; animation: none !important; }";
    document.head.append(estilo);
  });
  if (!(await page.evaluate(() => !!(window as any).axe))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const axe = (window as any).axe;
    const r = await axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] } });
    const faltas = r.violations.flatMap((v: any) => v.nodes.map((n: any) => `${n.target.join(" ")}: ${n.any[0]?.message ?? n.failureSummary}`));
    // The checker leaves text of one or two characters (an initial, a count) for a person to
    // judge, with the ratio it measured: that ratio is held to the same rule.
    const cortos = r.incomplete.flatMap((v: any) =>
      v.nodes
        .map((n: any) => ({ n, d: n.any[0]?.data }))
        .filter(({ d }: any) => d?.messageKey === "shortTextContent" && d.contrastRatio > 0 && d.contrastRatio < parseFloat(d.expectedContrastRatio))
        .map(({ n, d }: any) => `${n.target.join(" ")}: short text at ${d.contrastRatio}:1 (${d.fgColor} on ${d.bgColor}), ${d.expectedContrastRatio} expected`),
    );
    return [...faltas, ...cortos].sort();
  });
}

// A colour that fails fails every time it is read; something that only came in after the screen
// looked still (a toast, an element whose motion started late) is read half faded once and whole
// the next time. So the screen is read until two readings in a row agree (a screen that never
// settles is reported with its last reading).
async function contrasteInsuficiente(page: Page, ...listos: Locator[]) {
  let antes = await medir(page, listos);
  for (let vez = 0; vez < 5; vez++) {
    const ahora = await medir(page, listos);
    if (JSON.stringify(ahora) === JSON.stringify(antes)) return ahora;
    antes = ahora;
  }
  return antes;
}

const hoy = new Date();
const dias = (n: number) => new Date(hoy.getTime() + n * 86_400_000).toISOString().slice(0, 10);
const tarea = (id: string, title: string, status: string, priority: number) => ({
  id, title, body: "para el cliente", status, priority, assignee: null, created_at: 1765900000, completed_at: null, comment_count: null,
});
// Every priority and every state a card marks.
const TAREAS = [
  tarea("k-1", "Preparar demo", "todo", 0),
  tarea("k-2", "Revisar contrato", "ready", 1),
  tarea("k-3", "Enviar facturas", "blocked", 2),
  tarea("k-4", "Cerrar trimestre", "running", 3),
  tarea("k-5", "Publicar informe", "done", 2),
];
// An API key that is fine, one that expires soon and one that has expired; a sign-in that expired.
const CREDENCIALES = [
  { kind: "api", slug: "holded", name: "Holded", endpoint: "https://api.holded.com/api", renew_on: dias(200) },
  { kind: "api", slug: "stripe", name: "Stripe", endpoint: "https://api.stripe.com/v1", renew_on: dias(10) },
  { kind: "api", slug: "brevo", name: "Brevo", endpoint: "https://api.brevo.com/v3", renew_on: dias(-3) },
  { kind: "login", slug: "banco", name: "Banco", username: "ana@empresa.es", login_url: "https://banco.example/acceso", renew_on: dias(-30) },
];
const ahora = new Date().toISOString();
// Colleagues whose colours run round the wheel (one per 30° of hue, as the page picks them), so
// every kind of initial is drawn.
const tono = (u: string) => [...u].reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0, 0) % 360;
const COLEGAS = Array.from({ length: 12 }, (_, tramo) => {
  for (let n = 0; ; n++) if (Math.floor(tono(`colega.${n}`) / 30) === tramo) return `colega.${n}`;
});
const SESIONES = COLEGAS.map((u, i) => ({ id: `s${i}`, title: `Conversación ${i + 1}`, updated_at: ahora, preview: "¿Lo miras?", iniciada_por_usuario: u }));
const MENSAJES = {
  s0: [
    { id: "m1", role: "user" as const, content: "¿Me resumes el informe?", created_at: ahora },
    { id: "m2", role: "assistant" as const, content: "Claro: **ventas** al alza, [detalle](https://ejemplo.es) y `gastos` estables.", created_at: ahora },
  ],
};
const guion: Guion = { ...GUION, list_kanban_tasks: { ok: TAREAS }, list_vault_credentials: { ok: CREDENCIALES } };

// Who is where, and the pending actions: one that moves money, one that does not, a routine's,
// and a colleague asking for "always".
async function oyendoPresencia(page: Page) {
  await page.waitForFunction(() => (window as any).__KAV_FAKE__.oyentes("kav:presencia") > 0);
}

async function presenciaYAcciones(page: Page) {
  await oyendoPresencia(page);
  await emitir(page, "kav:presencia", {
    tipo: "estado",
    personas: COLEGAS.map((u, i) => ({ usuario: u, session_id: i < 3 ? "s0" : `s${i}` })),
    acciones_pendientes: [
      { id: "a1", servicios: ["stripe"], herramientas: ["STRIPE_CREATE_PAYOUT"], objetivo: "Proveedor SL", solicitante: "luis.perez", dinero: true, caduca_en: 900 },
      { id: "a2", servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], objetivo: "cliente@ejemplo.es", solicitante: "ana", caduca_en: 900, contenido: { asunto: "Factura" } },
      { id: "a3", servicios: ["holded"], herramientas: ["HOLDED_CREATE_INVOICE"], solicitante: null, caduca_en: 900 },
    ],
  });
  await emitir(page, "kav:presencia", { tipo: "peticion_siempre", id: "p1", por: "marta", herramientas: ["GMAIL_SEND_EMAIL"], servicios: ["gmail"] });
}

for (const tema of ["light", "dark"] as const) {
  test.describe(`${tema} theme`, () => {
    test("sign-in screen, and with its error", async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)) });
      await page.goto(pagina + "/#/login");
      const entrar = page.getByRole("button", { name: "Iniciar sesión" });
      expect(await contrasteInsuficiente(page, entrar, page.getByLabel("Usuario"))).toEqual([]);
      await page.getByLabel("Usuario").fill("ana");
      await page.getByLabel("Contraseña").fill("mal");
      await entrar.click();
      // The form's own note, and the toast that says it (the one announcement).
      const aviso = page.getByRole("alert").filter({ hasText: "Error de autenticación" });
      expect(await contrasteInsuficiente(page, page.locator("[data-error-login]"), aviso)).toEqual([]);
    });

    test("tour", async ({ page, pagina }) => {
      const c = configPorDefecto();
      c.ui.theme = tema;
      await instalarPuenteFalso(page, { config: c });
      await page.goto(pagina + "/");
      expect(await contrasteInsuficiente(page, page.getByRole("button", { name: "Omitir" }))).toEqual([]);
    });

    test("first-use wizard", async ({ page, pagina }) => {
      await instalarPuenteFalso(page, {
        config: configVista((c) => ((c.ui.theme = tema), (c.ui.configuracion_inicial_vista = false))),
        usuario: "ana",
        guion: {
          ...guionPantalla(),
          get_personalizacion: {
            ok: { disponible: true, datos: { identidad: { nombre: "" }, preferencias: {}, reglas: { identidad: { nombre: { tipo: "texto", requerido: true, max: 40 } } }, logo: null, permisos: { puede_editar: true } } },
          },
        },
      });
      await page.goto(pagina + "/#/chat");
      const asistente = page.locator("[data-pantalla=asistente]");
      expect(await contrasteInsuficiente(page, asistente, page.locator("[data-continuar]"))).toEqual([]);
    });

    test("chat screen: a conversation, who else is in it and every kind of pending action", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, sesiones: SESIONES, mensajes: MENSAJES, ruta: "/chat/s0", guion });
      await presenciaYAcciones(page);
      const listos = [
        page.locator('[data-mensaje="m2"]'),
        page.locator("[data-quien-esta]"),
        ...SESIONES.slice(3).map((x) => page.locator(`[data-sesion=${x.id}] [data-persona]`)),
        page.locator("[data-accion=a1]").getByText("Mueve dinero: revísalo bien."),
        page.locator("[data-accion=a3]"),
        page.locator("[data-peticion=p1]"),
      ];
      expect(await contrasteInsuficiente(page, ...listos)).toEqual([]);
    });

    test("chat screen: a colleague's action that moves money", async ({ page, pagina }) => {
      await abrirChat(page, pagina, {
        ui: { theme: tema }, sesiones: SESIONES, ruta: "/chat",
        guion: { ...guion, leer_yo: { ok: { nombre: "Ana", usuario: "ana", rol: "member" } } },
      });
      await oyendoPresencia(page);
      await emitir(page, "kav:presencia", {
        tipo: "estado", personas: [],
        acciones_pendientes: [{ id: "a1", servicios: ["stripe"], herramientas: ["STRIPE_CREATE_PAYOUT"], solicitante: "ana", dinero: true, caduca_en: 900 }],
      });
      const nota = page.locator("[data-accion=a1]").getByText("Mueve dinero: solo quien gestiona la cuenta puede aprobarlo.");
      expect(await contrasteInsuficiente(page, nota)).toEqual([]);
    });

    test("kanban panel with every priority and state", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion });
      await page.locator('[data-vista="kanban"]').click();
      const listos = TAREAS.map((t) => page.locator(`[data-tarea]`).filter({ hasText: t.title }));
      expect(await contrasteInsuficiente(page, ...listos, page.locator('[data-estado="blocked"]'), page.locator('[data-estado="running"]'))).toEqual([]);
    });

    test("espacios panel", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion });
      await page.locator('[data-vista="espacios"]').click();
      await page.locator("[data-nueva-pagina]").first().click();
      await page.locator('[data-editor="visual"] .ProseMirror').click();
      await page.keyboard.type("Ver ");
      await page.getByRole("button", { name: "Alternar vista dividida" }).click();
      await page.locator('[data-editor="crudo"] .cm-content').click();
      await page.keyboard.press("Control+End");
      await page.keyboard.insertText("[Plan](kav-note://abc) y [web](https://ejemplo.es)\n\n- [ ] tarea");
      expect(await contrasteInsuficiente(page, page.locator('[data-editor="visual"] a').first())).toEqual([]);
    });

    test("vault panel: credentials about to expire and expired, and the ways to add one", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion });
      await page.locator('[data-vista="vault"]').click();
      const caducidades = [page.locator('[data-credencial="stripe"] [data-caducidad="renovar"]'), page.locator('[data-credencial="brevo"] [data-caducidad="caducada"]'), page.locator('[data-credencial="banco"] [data-caducidad="caducada"]')];
      expect(await contrasteInsuficiente(page, ...caducidades)).toEqual([]);
      await page.getByRole("button", { name: "Añadir credencial" }).click();
      expect(await contrasteInsuficiente(page, page.getByText("¿Qué quieres conectar?"), page.getByText("Guiado"))).toEqual([]);
    });

    test("recipe library, with a recipe under the keyboard's focus", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, sesiones: SESIONES, ruta: "/chat/s0", guion });
      await page.locator('[data-vista="recetas"]').click();
      const fila = page.locator("[data-receta-biblioteca]").first();
      await fila.waitFor();
      await fila.focus();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowUp");
      expect(await contrasteInsuficiente(page, page.getByRole("dialog", { name: "Qué le puedes pedir" }), page.getByText("Usar esta").first())).toEqual([]);
    });

    test("settings, every section", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion: { get_personalizacion: { ok: { disponible: false, datos: null } }, "app:version": { ok: "0.1.42" } } });
      await page.locator("[data-abrir-ajustes]").click();
      // Each section with what shows it is drawn: its own mark, and the controls its content brings.
      const listos: Record<string, Locator[]> = {
        novedades: [page.locator("[data-seccion-ajustes=novedades]")],
        personalizacion: [page.locator("[data-seccion-ajustes=personalizacion]"), page.locator("[data-seccion-ajustes=personalizacion] button, [data-seccion-ajustes=personalizacion] input")],
        ui: [page.locator("[data-seccion-ajustes=ui] h4"), page.getByRole("combobox", { name: "Paleta" })],
        tags: [page.getByRole("heading", { name: "Etiquetas" }), page.locator("[data-panel-ajustes] section:not(.hidden) button")],
        session: [page.locator("[data-bloque-cuenta=version]").getByText("0.1.42"), page.locator("[data-bloque-cuenta=salir] button")],
      };
      for (const [seccion, marcas] of Object.entries(listos)) {
        await page.locator(`[data-seccion-nav=${seccion}]`).click();
        await expect(page.locator(`[data-seccion-nav=${seccion}]`)).toHaveAttribute("aria-current", "page");
        expect(await contrasteInsuficiente(page, ...marcas), seccion).toEqual([]);
      }
    });

    test("connections editor", async ({ page, pagina }) => {
      await instalarPuenteFalso(page, {
        config: configVista((c) => (c.ui.theme = tema)),
        guion: { login: { error: { kind: "gateway_unreachable", message: "gateway is not reachable: connection refused" } } },
      });
      await page.goto(pagina + "/#/login");
      await page.getByLabel("Usuario").fill("ana");
      await page.getByLabel("Contraseña").fill("x");
      await page.getByRole("button", { name: "Iniciar sesión" }).click();
      // The editor opens only through its unlock, after a failed sign-in as at any other time.
      const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
      for (let i = 0; i < 5; i++) await titulo.click();
      expect(await contrasteInsuficiente(page, page.getByRole("dialog"), page.locator("[data-conexion]"))).toEqual([]);
    });

    test("floating avatar window", async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.theme = tema)), usuario: "ana", guion: { avatar_widget_set_expanded: { ok: null } } });
      await page.goto(pagina + "/#/avatar-widget");
      const boton = page.locator("[data-avatar-boton]");
      await boton.click();
      expect(await contrasteInsuficiente(page, boton, page.locator("[data-mini-chat] input"))).toEqual([]);
    });
  });
}
