import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const hash = (url: string) => new URL(url).hash;

test.describe("sign-in screen", () => {
  test("signs in with the agent's user and reaches /chat", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("secreta");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect(hash(page.url())).toBe("#/chat");
    await expect(page.locator("[data-usuario]")).toHaveText("ana");
    expect((await llamadas(page, "login"))[0].args).toEqual({ username: "ana", password: "secreta", remember: false });
    expect(await page.evaluate(() => localStorage.getItem("kav:mantener-sesion"))).toBe("0");
  });

  test("wrong credentials are told in plain words, in the toast and in the form", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("mal");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    const toast = page.locator("[role=alert][data-variant=error]");
    await expect(toast).toContainText("Error de autenticación");
    await expect(toast).toContainText("Verifica tu usuario y contraseña");
    await expect(page.locator("[data-error-login]")).toHaveText("Verifica tu usuario y contraseña");
    expect(hash(page.url())).toBe("#/login");
  });

  test("a blocked location gets its own sentence", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      guion: { login: { error: { kind: "gateway_response", message: 'gateway returned 403: {"codigo":"ip_no_permitida"}' } } },
    });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("x");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.locator("[data-error-login]")).toHaveText(/^Tu empresa solo permite usar Kav desde ubicaciones autorizadas/);
  });

  test("a technical failure is told in the sign-in's own words with its support code, never the chat's", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      guion: { login: { error: { kind: "gateway_unreachable", message: "gateway is not reachable: error sending request" } } },
    });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("x");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    const texto = "No se puede conectar con el servidor. Comprueba tu conexión a internet y vuelve a intentarlo (código KV-C1W7).";
    await expect(page.locator("[data-error-login]")).toHaveText(texto);
    await expect(page.locator("[role=alert][data-variant=error]")).toContainText(texto);
    // An agent out of reach is no failed authentication.
    await expect(page.locator("[role=alert][data-variant=error]")).toContainText("No se pudo iniciar sesión");
    await expect(page.locator("[role=alert][data-variant=error]")).not.toContainText("Error de autenticación");
    await expect(page.getByText(/mientras respondía/)).toHaveCount(0);
  });

  test("keeping the session on is remembered and sent", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await page.getByRole("switch").click();
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("secreta");
    await page.keyboard.press("Enter");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    expect((await llamadas(page, "login"))[0].args).toMatchObject({ remember: true });
    expect(await page.evaluate(() => localStorage.getItem("kav:mantener-sesion"))).toBe("1");
  });

  test("a stored user name 'admin' leaves the field empty; another is filled in", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await expect(page.getByLabel("Usuario")).toHaveValue("");
    const otra = await page.context().newPage();
    await instalarPuenteFalso(otra, { config: configVista((c) => (c.workspace.username = "marta")) });
    await otra.goto(pagina + "/#/login");
    await expect(otra.getByLabel("Usuario")).toHaveValue("marta");
  });

  test("without an active connection, submitting opens the connections dialog", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista((c) => (c.gateway.active_group_id = null)) });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("secreta");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.getByRole("dialog", { name: "Conexiones" })).toBeVisible();
    await expect(page.locator("[role=alert][data-variant=error]")).toContainText("No hay ninguna conexión disponible");
    expect(await llamadas(page, "login")).toHaveLength(0);
  });

  test("a missing gateway key is reported but does not block entering", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      guion: { login: { js: "estado.usuario = 'ana'; return {username: 'ana', gateway_key_obtained: false};" } },
    });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("secreta");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.locator("[role=alert][data-variant=error]")).toContainText("Conectado, pero con un problema en el Gateway");
  });

  test("without a system keyring, 'keep me signed in' is told to last for this session only", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      guion: { login: { js: "estado.usuario = 'ana'; return {username: 'ana', gateway_key_obtained: true, solo_esta_sesion: true};" } },
    });
    await page.goto(pagina + "/#/login");
    await page.getByLabel("Usuario").fill("ana");
    await page.getByLabel("Contraseña").fill("secreta");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.getByText("Sesión iniciada solo por ahora")).toBeVisible();
    await expect(page.getByText("hasta que cierres Kav·")).toBeVisible();
    await expect(page.locator("[role=alert][data-variant=error]")).toHaveCount(0);
  });

  test("five quick taps on the heading unlock the connection settings", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await expect(page.getByRole("button", { name: "Configurar conexión" })).toHaveCount(0);
    const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
    for (let i = 0; i < 5; i++) await titulo.click();
    await expect(page.getByRole("dialog", { name: "Conexiones" })).toBeVisible();
    await expect(page.locator("[role=status]")).toContainText("Configuración de conexión disponible");
    await page.keyboard.press("Escape");
    // The gear that is now on the card keeps clear of the heading's words, at 960 px as at 1280.
    for (const ancho of [1280, 960, 420]) {
      await page.setViewportSize({ width: ancho, height: 820 });
      const rueda = await page.getByRole("button", { name: "Configurar conexión" }).boundingBox();
      const texto = await titulo.evaluate((h) => {
        const r = document.createRange();
        r.selectNodeContents(h);
        const { left, right, top, bottom } = r.getBoundingClientRect();
        return { left, right, top, bottom };
      });
      expect(rueda, `${ancho} px`).not.toBeNull();
      const separados = rueda!.x >= texto.right + 4 || rueda!.y >= texto.bottom + 4 || rueda!.y + rueda!.height <= texto.top - 4;
      expect(separados, `${ancho} px: gear ${JSON.stringify(rueda)} heading text ${JSON.stringify(texto)}`).toBe(true);
    }
  });
});

test.describe("signing out", () => {
  test("an 'unauthorized' answer to a query signs the page out", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista(),
      usuario: "ana",
      guion: { leer_yo: { error: { kind: "unauthorized", message: "authentication required" } } },
    });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(hash(page.url())).toBe("#/login");
    expect(await llamadas(page, "logout")).toHaveLength(1);
  });

  test("a lost session found on focus signs the page out", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await page.evaluate(() => {
      (window as any).__KAV_FAKE__.estado.usuario = null;
      window.dispatchEvent(new Event("focus"));
    });
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
  });

  test("the sign-out button goes back to the sign-in screen", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista(), usuario: "ana" });
    await page.goto(pagina + "/#/chat");
    await page.getByRole("button", { name: "Cerrar sesión" }).click();
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    expect(await llamadas(page, "logout")).toHaveLength(1);
  });
});
