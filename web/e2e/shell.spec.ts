import { configVista, instalarPuenteFalso, llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const hash = (url: string) => new URL(url).hash;

test.describe("start and routes", () => {
  test("a first start shows the tour, then the sign-in screen", async ({ page, pagina }) => {
    await instalarPuenteFalso(page);
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    await expect(page.getByRole("button", { name: "Continuar" })).toBeVisible();
    await page.getByRole("button", { name: "Continuar" }).click();
    await page.getByRole("button", { name: "Omitir" }).click();
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(hash(page.url())).toBe("#/login");
    expect(await llamadas(page, "marcar_onboarding_visto")).toHaveLength(1);
  });

  test("Enter walks the tour to its end and Escape ends it once", async ({ page, pagina }) => {
    await instalarPuenteFalso(page);
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    const dots = page.locator("[data-pantalla=onboarding] [aria-current]");
    const total = await dots.count();
    expect(total).toBeGreaterThan(1);
    for (let i = 0; i < total - 1; i++) await page.keyboard.press("Enter");
    await expect(page.getByRole("button", { name: "Empezar" })).toBeVisible();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(await llamadas(page, "marcar_onboarding_visto")).toHaveLength(1);
  });

  test("a tour that cannot be recorded still lets the user on", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { guion: { marcar_onboarding_visto: { error: { kind: "internal", message: "store: x" } } } });
    await page.goto(pagina + "/");
    await page.getByRole("button", { name: "Omitir" }).click();
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
  });

  test("a signed-in user on /login lands on /chat", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/login");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(hash(page.url())).toBe("#/chat");
  });

  test("a signed-out user on /settings lands on /login", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/settings");
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(hash(page.url())).toBe("#/login");
  });

  for (const ruta of ["/", "/nada/por/aqui", "/chat/"]) {
    test(`the route "${ruta}" ends on /chat`, async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
      await page.goto(pagina + "/#" + ruta);
      await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
      expect(hash(page.url())).toMatch(/^#\/chat\/?$/);
    });
  }

  test("a conversation route keeps its session id", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/chat/s-42");
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "s-42");
  });

  test("a failed configuration load keeps the dark Spanish defaults and shows the tour", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { guion: { get_config: { error: { kind: "io", message: "" } } } });
    await page.goto(pagina + "/");
    await expect(page.locator("[data-pantalla=onboarding]")).toBeVisible();
    await expect(page.locator("html")).toHaveClass(/dark/);
    await expect(page.locator("html")).toHaveAttribute("lang", "es");
  });

  test("the avatar window never shows the tour or the sign-in screen", async ({ page, pagina }) => {
    await instalarPuenteFalso(page);
    await page.goto(pagina + "/#/avatar-widget");
    await expect(page.locator("[data-pantalla=avatar-widget]")).toHaveAttribute("data-authed", "false");
    await expect(page.locator("[data-pantalla=onboarding]")).toHaveCount(0);
    expect(hash(page.url())).toBe("#/avatar-widget");
  });

  test("the loading text shows until configuration and session are known", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { guion: { current_session: { pendiente: true } } });
    await page.goto(pagina + "/");
    await expect(page.getByText("Cargando Kav·…")).toBeVisible();
    await expect(page.locator("[data-pantalla=onboarding]")).toHaveCount(0);
  });
});

test.describe("first-use wizard gate", () => {
  const personalizacion = (puedeEditar: boolean) => ({
    ok: { disponible: true, datos: { identidad: {}, preferencias: {}, logo: null, permisos: { puede_editar: puedeEditar } } },
  });
  const sinAsistente = () => configVista((c) => (c.ui.configuracion_inicial_vista = false));

  test("the account holder gets the wizard, which then hands over to the chat", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: sinAsistente(), usuario: "ana", guion: { get_personalizacion: personalizacion(true) } });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=asistente]")).toBeVisible();
    await page.getByRole("button", { name: "Omitir todo" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(await llamadas(page, "marcar_configuracion_inicial_vista")).toHaveLength(1);
  });

  const seguir: [string, Guion][] = [
    ["a team member", { get_personalizacion: personalizacion(false) }],
    ["a server without personalisation", { get_personalizacion: { ok: { disponible: false, datos: null } } }],
    ["a failed personalisation query", { get_personalizacion: { error: { kind: "gateway_unreachable", message: "x" } } }],
  ];
  for (const [quien, guion] of seguir) {
    test(`${quien} goes straight to the chat`, async ({ page, pagina }) => {
      await instalarPuenteFalso(page, { config: sinAsistente(), usuario: "ana", guion });
      await page.goto(pagina + "/#/chat");
      await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
      await expect(page.locator("[data-pantalla=asistente]")).toHaveCount(0);
    });
  }

  test("a personalisation answer slower than 3 s shows a spinner, then the chat", async ({ page, pagina }) => {
    await page.clock.install();
    await instalarPuenteFalso(page, { config: sinAsistente(), usuario: "ana", guion: { get_personalizacion: { pendiente: true } } });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-espera-asistente]")).toBeVisible();
    await page.clock.fastForward(3100);
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.locator("[data-pantalla=asistente]")).toHaveCount(0);
  });
});

test.describe("team notice", () => {
  const aviso = (aceptado: boolean) => ({
    ok: { aceptado, version: 3, titulo: "Normas del equipo", texto: "Primero.\n\n\nSegundo.", boton: "Acepto" },
  });

  test("a member must accept the notice before working", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      usuario: "ana",
      guion: {
        leer_yo: { ok: { rol: "member" } },
        leer_aviso_equipo: { secuencia: [aviso(false), aviso(true)] },
        aceptar_aviso_equipo: { ok: null },
      },
    });
    await page.goto(pagina + "/#/chat");
    await expect(page.getByRole("heading", { name: "Normas del equipo" })).toBeVisible();
    await expect(page.locator("[data-pantalla=aviso-equipo] p")).toHaveCount(2);
    await page.getByRole("button", { name: "Acepto" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect((await llamadas(page, "aceptar_aviso_equipo"))[0].args).toEqual({ version: 3 });
    expect((await llamadas(page, "leer_aviso_equipo"))[0].args).toEqual({ idioma: "es" });
  });

  test("a failed acceptance keeps the notice with the error line; a 409 is silent", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      usuario: "ana",
      guion: {
        leer_yo: { ok: { rol: "member" } },
        leer_aviso_equipo: aviso(false),
        aceptar_aviso_equipo: { secuencia: [{ error: { kind: "gateway_unreachable", message: "gateway is not reachable: x" } }, { error: { kind: "gateway_response", message: "gateway returned 409: ya" } }] },
      },
    });
    await page.goto(pagina + "/#/chat");
    await page.getByRole("button", { name: "Acepto" }).click();
    await expect(page.getByRole("alert")).toHaveText("No se pudo guardar. Comprueba la conexión y vuelve a pulsar.");
    await page.getByRole("button", { name: "Acepto" }).click();
    await expect(page.getByRole("alert")).toHaveCount(0);
  });

  test("the account holder never asks for the notice", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect.poll(async () => (await llamadas(page, "leer_yo")).length).toBeGreaterThan(0);
    // Give a dependent query the chance to start before checking it never did.
    await page.evaluate(() => new Promise((ok) => setTimeout(ok, 50)));
    expect(await llamadas(page, "leer_aviso_equipo")).toHaveLength(0);
  });
});
