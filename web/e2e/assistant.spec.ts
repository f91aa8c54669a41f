// The assistant editor and the novelties in the settings, against a scripted native side.
import type { Page } from "@playwright/test";
import { abrirChat, guionPantalla } from "./chatScreen";
import { configVista, instalarPuenteFalso, llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const REGLAS = {
  identidad: {
    nombre: { tipo: "texto", requerido: true, max: 40, una_linea: true },
    rol: { tipo: "texto", max: 90 },
    organizacion: { tipo: "texto", max: 80 },
    tono: { tipo: "lista_enum", valores: ["cercano", "formal", "directo", "conciso"], max_elementos: 3 },
    sobre_nosotros: { tipo: "texto", max: 400, max_lineas: 3 },
  },
  preferencias: {
    documentos: { moneda: { tipo: "enum", valores: ["EUR", "USD"], requerido: true }, color_principal: { tipo: "color" } },
    horario: { zona: { tipo: "zona_horaria" }, inicio: { tipo: "hora" } },
  },
};

const personalizacion = (puedeEditar: boolean): Guion => ({
  get_personalizacion: {
    js: `return {disponible: true, datos: {
      identidad: estado.identidad || {nombre: "Lía", rol: "Administración"},
      preferencias: estado.preferencias || {documentos: {moneda: "EUR"}, horario: {zona: "Europe/Madrid"}},
      reglas: ${JSON.stringify(REGLAS)}, permisos: {puede_editar: ${puedeEditar}}, logo: null}};`,
  },
  guardar_identidad: { js: "estado.identidad = args.identidad; return args.identidad;", retrasoMs: 300 },
  guardar_preferencias: { js: "estado.preferencias = args.preferencias; return {ok: true};" },
  "app:version": { ok: "0.1.9" },
  marcar_novedades_vistas: { ok: null },
});

async function abrirTuAsistente(page: Page) {
  await page.locator("[data-abrir-ajustes]").click();
  await page.locator("[data-seccion-nav=personalizacion]").click();
  await expect(page.getByRole("heading", { name: "Ajustes › Tu asistente" }).or(page.getByText("Ajustes › Tu asistente"))).toBeVisible();
  return page.locator("[data-editor-asistente]");
}

test.describe("assistant editor", () => {
  test("checks every change locally, sends only valid copies, and tells each outcome", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { guion: personalizacion(true) });
    const editor = await abrirTuAsistente(page);
    const guardar = page.getByRole("button", { name: "Guardar asistente" });
    await expect(editor.getByRole("tab")).toHaveText(["General", "Identidad", "Documentos", "Horario"]);
    await expect(guardar).toHaveCount(0);

    await editor.getByRole("tab", { name: "Identidad" }).click();
    const nombre = editor.getByLabel("Cómo se llama");
    await nombre.fill("");
    await expect(editor.locator('[data-error-campo="identidad.nombre"]')).toHaveText("Hace falta rellenar esto.");
    await nombre.fill("Lía <!-- nota");
    await expect(editor.locator('[data-error-campo="identidad.nombre"]')).toHaveText("Ese formato no vale aquí.");
    await editor.getByLabel("A qué os dedicáis").fill("Uno\nDos\nTres\nCuatro");
    await expect(editor.locator('[data-error-campo="identidad.sobre_nosotros"]')).toHaveText("Demasiadas líneas. Resume un poco.");
    await expect(page.getByText("Tienes cambios sin guardar. Se guardan con el botón Guardar de arriba.")).toBeVisible();

    // Saving from another tab takes the person to the faulty one.
    await editor.getByRole("tab", { name: "Documentos" }).click();
    await guardar.click();
    await expect(page.getByText("Revisa los campos marcados")).toBeVisible();
    await expect(editor.getByRole("tab", { name: "Identidad" })).toHaveAttribute("aria-selected", "true");

    await nombre.fill("Nora");
    await editor.getByLabel("A qué os dedicáis").fill("Talleres y reparaciones.");
    await editor.getByRole("tab", { name: "Horario" }).click();
    await editor.getByLabel("Zona horaria").fill("Europe");
    await expect(editor.locator('[data-error-campo="preferencias.horario.zona"]')).toHaveText("Ese formato no vale aquí.");
    await expect(editor.locator('[data-pestana="horario"] [data-punto-error]')).toBeVisible();
    await editor.getByRole("tab", { name: "Identidad" }).click();
    await guardar.click();
    await expect(editor.getByRole("tab", { name: "Horario" })).toHaveAttribute("aria-selected", "true");
    expect(await llamadas(page, "guardar_identidad")).toHaveLength(0);

    await editor.getByLabel("Zona horaria").fill("America/Argentina/Buenos_Aires");
    await guardar.click();
    await expect(page.getByText("Guardado. Se notará en tu próxima conversación.")).toBeVisible();
    await expect(guardar).toHaveCount(0);
    expect((await llamadas(page, "guardar_identidad")).map((l) => l.args)).toEqual([
      { identidad: { nombre: "Nora", rol: "Administración", sobre_nosotros: "Talleres y reparaciones." } },
    ]);
    expect((await llamadas(page, "guardar_preferencias")).map((l) => l.args)).toEqual([
      { preferencias: { documentos: { moneda: "EUR" }, horario: { zona: "America/Argentina/Buenos_Aires" } } },
    ]);
    // Only the preferences now: their own outcome.
    await editor.getByRole("tab", { name: "Documentos" }).click();
    await editor.getByLabel("Moneda").selectOption("USD");
    await guardar.click();
    await expect(page.getByText("Preferencias guardadas.")).toBeVisible();
  });

  test("a member who may not edit sees the values read-only", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { guion: personalizacion(false) });
    const editor = await abrirTuAsistente(page);
    await editor.getByRole("tab", { name: "Identidad" }).click();
    await expect(editor.getByLabel("Cómo se llama")).toHaveValue("Lía");
    await expect(editor.getByLabel("Cómo se llama")).toBeDisabled();
    await expect(editor.getByRole("button", { name: "Cercano" })).toBeDisabled();
    await expect(editor.getByText("Solo el administrador de tu equipo puede cambiar esto.")).toBeVisible();
    await editor.getByRole("tab", { name: "Documentos" }).click();
    await expect(editor.getByLabel("Moneda")).toBeDisabled();
    await expect(editor.getByRole("button", { name: "Elegir imagen" })).toHaveCount(0);
    await editor.getByRole("tab", { name: "General" }).click();
    await expect(editor.locator("[data-abrir-primer-uso]")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Guardar asistente" })).toHaveCount(0);
  });
});

test.describe("novelties", () => {
  test("marks what came after the last visit, for that visit only", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista((c) => (c.ui.novedades_vistas_hasta = "0.1.6")),
      usuario: "ana",
      guion: {
        ...guionPantalla(),
        ...personalizacion(true),
        list_skills: { ok: { skills: [{ id: "resumen" }] } },
        gateway_capabilities: { ok: { features: {} } },
        marcar_novedades_vistas: { ok: null, retrasoMs: 200 },
      },
    });
    await page.goto(pagina + "/#/chat");
    await page.locator("[data-pantalla=chat]").waitFor();
    await page.locator("[data-abrir-ajustes]").click();
    await page.locator("[data-seccion-nav=novedades]").click();
    const seccion = page.locator('[data-seccion-ajustes="novedades"]');
    await expect(seccion.getByText("Cosas que Kav· puede hacer por ti. Pulsa una para verla.")).toBeVisible();
    const tarjetas = seccion.locator("[data-novedad]");
    // Recipes with a scene; the infographic needs a skill this agent lacks.
    await expect(tarjetas).toHaveCount(8);
    await expect(seccion.locator('[data-novedad="infografia"]')).toHaveCount(0);
    await expect(seccion.locator("[data-punto-nuevo]")).toHaveCount(8);
    await expect.poll(async () => (await llamadas(page, "marcar_novedades_vistas")).map((l) => l.args)).toEqual([{ version: "0.1.9" }]);

    await seccion.locator('[data-novedad="presupuesto"]').click();
    await expect(seccion).toHaveAttribute("data-receta-vista", "presupuesto");
    await seccion.getByRole("button", { name: "Volver" }).click();
    await expect(tarjetas).toHaveCount(8);

    // The next visit has nothing new.
    await page.locator("[data-seccion-nav=ui]").click();
    await page.locator("[data-seccion-nav=novedades]").click();
    await expect(tarjetas).toHaveCount(8);
    await expect(seccion.locator("[data-punto-nuevo]")).toHaveCount(0);
  });
});
