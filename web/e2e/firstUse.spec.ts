import { guionPantalla } from "./chatScreen";
import { configVista, instalarPuenteFalso, llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const REGLAS = {
  nombre: { tipo: "texto", requerido: true, max: 40 },
  rol: { tipo: "texto", max: 90 },
  tratamiento: { tipo: "enum", valores: ["tu", "usted"] },
  tono: { tipo: "lista_enum", valores: ["cercano", "formal", "directo", "conciso"], max_elementos: 3 },
};

// An account holder on a first start, with one service that connects after a couple of reads.
const guion = (): Guion => ({
  ...guionPantalla(),
  get_personalizacion: {
    ok: { disponible: true, datos: { identidad: { nombre: "" }, preferencias: {}, reglas: { identidad: REGLAS }, logo: null, permisos: { puede_editar: true } } },
  },
  guardar_identidad: { js: "estado.identidad = args.identidad; return args.identidad;" },
  listar_integraciones: {
    js: `if (estado.gmail === "pendiente" && ++estado.lecturas >= 2) estado.gmail = "conectado";
         return {disponible: true, datos: {puede_gestionar: true, servicios: [
           {servicio: "gmail", nombre: "Gmail", categoria: "correo", estado: estado.gmail || "desconectado", nivel: "publico", incluida: true}]}};`,
  },
  "dialog:message": { js: "return args.buttons[1];" },
  conectar_integracion: { js: 'estado.gmail = "pendiente"; estado.lecturas = 0; return {url: "https://proveedor.example/autorizar"};' },
  "opener:open_url": { ok: null },
});

async function abrir(page: import("@playwright/test").Page, pagina: string) {
  await instalarPuenteFalso(page, { config: configVista((c) => (c.ui.configuracion_inicial_vista = false)), usuario: "ana", guion: guion() });
  await page.goto(pagina + "/#/chat");
  const asistente = page.locator("[data-pantalla=asistente]");
  await expect(asistente).toBeVisible();
  return asistente;
}

test.describe("first-use wizard", () => {
  test("walks every step, going back and skipping, and ends by trying the connected service", async ({ page, pagina }) => {
    // Eight steps, a service connected through two 3 s polls and a demo that types: about 15 s at rest.
    test.slow();
    const asistente = await abrir(page, pagina);
    const dialogo = page.getByRole("dialog");
    const continuar = page.locator("[data-continuar]");

    // Language: the page follows the choice at once.
    await expect(dialogo.getByText("Paso 1 de 8")).toBeVisible();
    await page.locator("[data-idioma=en]").click();
    await expect(page.getByRole("heading", { name: "Which language shall we speak?" })).toBeVisible();
    await page.locator("[data-idioma=es]").click();
    await expect(page.getByRole("heading", { name: "¿En qué idioma hablamos?" })).toBeVisible();
    await continuar.click();

    // Look, then back and forward again.
    await expect(asistente).toHaveAttribute("data-paso", "tema");
    await page.getByRole("button", { name: "Atrás" }).click();
    await expect(asistente).toHaveAttribute("data-paso", "idioma");
    await page.keyboard.press("Enter");
    await expect(asistente).toHaveAttribute("data-paso", "tema");
    await page.locator("[data-modo=dark]").click();
    await page.locator("[data-preset=retro]").click();
    await expect(page.locator("[data-preset=retro]")).toHaveAttribute("aria-checked", "true");
    await expect.poll(async () => (await llamadas(page, "update_config")).at(-1)?.args).toMatchObject({ config: { ui: { theme: "dark", theme_id: "retro" } } });
    await continuar.click();

    // Assistant: Enter in a field stays; an empty name is refused under its field; a good one is saved.
    await expect(asistente).toHaveAttribute("data-paso", "asistente");
    const rol = page.getByPlaceholder("Por ejemplo: Asistente de administración.");
    await rol.fill("Administración");
    await rol.press("Enter");
    await expect(asistente).toHaveAttribute("data-paso", "asistente");
    await continuar.click();
    await expect(page.locator("[data-error-campo=nombre]")).toHaveText("Hace falta rellenar esto.");
    await expect(asistente).toHaveAttribute("data-paso", "asistente");
    await page.locator("input[name=nombre]").fill("Lía");
    await continuar.click();
    await expect(asistente).toHaveAttribute("data-paso", "herramientas");
    expect((await llamadas(page, "guardar_identidad")).map((l) => l.args)).toEqual([{ identidad: { nombre: "Lía", rol: "Administración" } }]);

    // Tools: one connection, counted.
    const gmail = page.locator('[data-entrada="gmail"] [data-accion="conectar"]');
    await gmail.click();
    await expect(page.locator("[data-conectadas]")).toHaveText("1 conectada", { timeout: 20_000 });
    await continuar.click();

    // A demo types its request, works, answers; back leaves it, skip passes it.
    await expect(asistente).toHaveAttribute("data-paso", "demo-presupuesto");
    const burbuja = page.locator("[data-burbuja-usuario]");
    await expect(page.locator("[data-demo]")).toHaveAttribute("data-etapa", "escribiendo");
    await expect(burbuja).toHaveText("Hazle un presupuesto a Talleres Ruiz con lo que hablamos y mándaselo.");
    await expect(page.locator("[data-demo]")).toHaveAttribute("data-etapa", "respondido");
    await expect(page.getByText("Hecho, aquí lo tienes. ¿Quieres que cambie algo?")).toBeVisible();
    await page.getByRole("button", { name: "Atrás" }).click();
    await expect(asistente).toHaveAttribute("data-paso", "herramientas");
    await continuar.click();
    for (const clave of ["demo-infografia", "demo-recordatorio", "listo"]) {
      await page.getByRole("button", { name: "Omitir este paso" }).click();
      await expect(asistente).toHaveAttribute("data-paso", clave);
    }

    // Summary and the way out with the connection's prompt.
    await expect(page.getByRole("heading", { name: "¡Todo listo!" })).toBeVisible();
    await expect(page.locator("[data-resumen=idioma]")).toContainText("Español");
    await expect(page.locator("[data-resumen=tema]")).toContainText("Retro 95 · Oscuro");
    await expect(page.locator("[data-resumen=asistente]")).toContainText("Lía");
    await expect(page.locator("[data-resumen=herramientas]")).toContainText("Gmail");
    await expect(page.getByRole("button", { name: "Omitir todo" })).toHaveCount(0);
    await page.getByRole("button", { name: "Probar Gmail" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.getByRole("textbox", { name: /^Mensaje a/ })).toHaveValue(
      "Comprueba que puedes usar mi Gmail: dime el asunto y el remitente de mi último correo, sin abrir enlaces ni adjuntos.",
      { timeout: 10_000 },
    );
    expect(await llamadas(page, "marcar_configuracion_inicial_vista")).toHaveLength(1);
  });

  test("skip all ends at once without a prompt", async ({ page, pagina }) => {
    await abrir(page, pagina);
    await page.locator("[data-continuar]").click();
    await page.getByRole("button", { name: "Omitir todo" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.locator("[data-pantalla=asistente]")).toHaveCount(0);
    expect(await llamadas(page, "marcar_configuracion_inicial_vista")).toHaveLength(1);
    expect(await llamadas(page, "guardar_identidad")).toHaveLength(0);
  });

  test("trying a demo hands its prompt to the composer", async ({ page, pagina }) => {
    const asistente = await abrir(page, pagina);
    for (let i = 0; i < 4; i++) await page.getByRole("button", { name: "Omitir este paso" }).click();
    await expect(asistente).toHaveAttribute("data-paso", "demo-presupuesto");
    await page.getByRole("button", { name: "Probar este ejemplo" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.getByRole("textbox", { name: /^Mensaje a/ })).toHaveValue(
      "Prepara un presupuesto para [cliente] con estas partidas: [partidas]. Pásalo a PDF y envíaselo a [correo].",
      { timeout: 10_000 },
    );
  });
});

test("the account holder opens the wizard again from the settings", async ({ page, pagina }) => {
  await instalarPuenteFalso(page, { config: configVista(), usuario: "ana", guion: guion() });
  await page.goto(pagina + "/#/settings");
  // The row lives with the assistant, on its general tab.
  await page.locator("[data-seccion-nav=personalizacion]").click();
  await page.getByRole("button", { name: "Abrir el asistente de primer uso" }).click();
  const asistente = page.locator("[data-pantalla=asistente]");
  await expect(asistente).toHaveAttribute("data-paso", "idioma");
  await page.getByRole("button", { name: "Omitir todo" }).click();
  await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  await expect(asistente).toHaveCount(0);
});

test("a team member is not offered the wizard in the settings", async ({ page, pagina }) => {
  const g = guion();
  g.get_personalizacion = { ok: { disponible: true, datos: { identidad: {}, preferencias: {}, logo: null, permisos: { puede_editar: false } } } };
  await instalarPuenteFalso(page, { config: configVista(), usuario: "ana", guion: g });
  await page.goto(pagina + "/#/settings");
  await expect(page.locator("[data-pantalla=settings]")).toBeVisible();
  await page.locator("[data-seccion-nav=personalizacion]").click();
  await expect(page.locator("[data-panel-general]")).toBeVisible();
  await expect.poll(async () => (await llamadas(page, "get_personalizacion")).length).toBeGreaterThan(0);
  await expect(page.locator("[data-abrir-primer-uso]")).toHaveCount(0);
});

test("the wizard's avatar looks toward the pointer", async ({ page, pagina }) => {
  await abrir(page, pagina);
  const cara = page.locator("[data-pantalla=asistente] [data-avatar-widget]:visible");
  const caja = (await cara.boundingBox())!;
  const [cx, cy] = [caja.x + caja.width / 2, caja.y + caja.height / 2];
  const mirada = async () => (await cara.getAttribute("data-mirada"))?.split(",").map(Number);
  await page.mouse.move(cx + 300, cy);
  await expect.poll(async () => (await mirada())?.[0] ?? 0).toBeGreaterThan(0.5);
  await page.mouse.move(cx - 5, cy + 300);
  await expect.poll(async () => (await mirada())?.[1] ?? 0).toBeGreaterThan(0.5);
  expect((await mirada())![0]).toBeLessThanOrEqual(0);
});
