// The screens by keyboard alone: where the focus is when a screen or a dialog opens and after it
// closes, what Tab can reach while a panel covers the chat, the menus and lists the arrow keys
// move in, and the names a screen reader reads out.
import type { Page } from "@playwright/test";
import { abrirChat, conversacionCorta, fila, guionPantalla, guionTitularDelAsistente } from "./chatScreen";
import { configPorDefecto, configVista, instalarPuenteFalso, llamadas, responder } from "./fakeBridge";
import { expect, test } from "./server";


/** What has the focus, as a selector-like description ("body" when nothing has it). */
const foco = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return "body";
    return [e.tagName.toLowerCase(), e.getAttribute("aria-label") ?? e.textContent?.trim().slice(0, 30) ?? ""].join(" ");
  });

const focoDentro = (page: Page, selector: string) =>
  page.evaluate((s) => !!document.activeElement && document.activeElement !== document.body && !!document.activeElement.closest(s), selector);

test.describe("focus when screens open", () => {
  test("the tour's first start has its default button focused and names its dots", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configPorDefecto() });
    await page.goto(pagina + "/");
    const continuar = page.getByRole("button", { name: "Continuar" });
    await expect(continuar).toBeFocused();
    const puntos = page.getByRole("button", { name: /^Diapositiva \d+ de \d+$/ });
    expect(await puntos.count()).toBeGreaterThan(1);
    await expect(puntos.first()).toHaveAccessibleName(`Diapositiva 1 de ${await puntos.count()}`);
  });

  test("the first-use wizard opens on its main button and keeps the focus on a control step after step", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, {
      config: configVista((c) => (c.ui.configuracion_inicial_vista = false)),
      usuario: "ana",
      guion: {
        ...guionPantalla(),
        ...guionTitularDelAsistente,
      },
    });
    await page.goto(pagina + "/#/chat");
    const asistente = page.locator("[data-pantalla=asistente]");
    await expect(asistente).toBeVisible();
    await expect(page.locator("[data-continuar]")).toBeFocused();
    for (let i = 0; i < 4; i++) {
      const paso = await asistente.getAttribute("data-paso");
      await page.keyboard.press("Enter");
      await expect(asistente).not.toHaveAttribute("data-paso", paso!);
      await expect.poll(() => focoDentro(page, "[role=dialog]"), `step ${i + 2}: ${await foco(page)}`).toBe(true);
    }
  });

  test("the sign-in starts in the user name field", async ({ page, pagina }) => {
    await instalarPuenteFalso(page, { config: configVista() });
    await page.goto(pagina + "/#/login");
    await expect(page.getByLabel("Usuario")).toBeFocused();
  });
});

test.describe("the connections editor by keyboard", () => {
  test("a server that cannot be reached offers no way round the unlock; five presses on the heading unlock it, four do not", async ({ page, pagina }) => {
    await page.clock.install();
    await instalarPuenteFalso(page, {
      config: configVista(),
      guion: {
        login: { error: { kind: "gateway_unreachable", message: "gateway is not reachable: connection refused" } },
        save_endpoint_group: {
          js: `const g = {...args.group, id: args.group.id || "nueva"};
               estado.config.gateway.groups = [...estado.config.gateway.groups.filter((x) => x.id !== g.id), g];
               return g;`,
        },
      },
    });
    await page.goto(pagina + "/#/login");
    await expect(page.getByLabel("Usuario")).toBeFocused();
    await page.keyboard.type("ana");
    await page.keyboard.press("Tab");
    await page.keyboard.type("x");
    await page.keyboard.press("Enter");
    await expect(page.locator("[data-error-login]")).toBeVisible();
    // Nothing but the gesture opens the editor.
    await expect(page.getByRole("button", { name: "Configurar conexión" })).toHaveCount(0);
    // The failure is announced once, by its toast; the box under the form is there to be read.
    await expect(page.locator("[role=alert]")).toHaveCount(1);
    await expect(page.locator("[data-error-login]")).not.toHaveAttribute("role", /.+/);

    const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
    for (let i = 0; i < 20 && !(await titulo.evaluate((h) => h === document.activeElement)); i++) await page.keyboard.press("Shift+Tab");
    await expect(titulo).toBeFocused();
    const dialogo = page.getByRole("dialog", { name: "Conexiones" });
    // Four presses, a pause past 1.2 s, four more: nothing.
    for (const tecla of ["Enter", "Space", "Enter", "Space"]) await page.keyboard.press(tecla);
    await page.clock.runFor(1300);
    for (let i = 0; i < 4; i++) await page.keyboard.press("Enter");
    await page.clock.runFor(1300);
    await expect(dialogo).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Configurar conexión" })).toHaveCount(0);
    // Five quick ones unlock, as five clicks do.
    for (const tecla of ["Enter", "Space", "Enter", "Enter", "Space"]) await page.keyboard.press(tecla);
    await expect(dialogo).toBeVisible();
    await expect(page.locator("[role=status]")).toContainText("Configuración de conexión disponible");
    await expect(page.getByRole("button", { name: "Configurar conexión" })).toHaveCount(1);

    // The dialog starts on the active connection's selector, named as the screen names it.
    const usar = dialogo.locator('[data-conexion="vantorel"]').getByRole("radio", { name: "Usar esta" });
    await expect(usar).toBeFocused();
    await expect(usar).toHaveAccessibleDescription("VantoREL");
    await expect(dialogo.getByRole("button", { name: "Cancelar" })).toBeVisible();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i % 4 === 3 ? "Shift+Tab" : "Tab");
      expect(await focoDentro(page, "[role=dialog]"), `Tab ${i + 1} left the dialog for ${await foco(page)}`).toBe(true);
    }

    // A new connection by keyboard; once saved the focus is on its row, never on the page's body.
    const anadir = dialogo.getByRole("button", { name: "Añadir conexión" });
    for (let i = 0; i < 12 && !(await anadir.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect(dialogo.getByLabel("Nombre")).toBeFocused();
    await page.keyboard.type("Oficina");
    await page.keyboard.press("Tab");
    await page.keyboard.type("10.0.0.2");
    const dns = dialogo.getByLabel("DNS");
    await dns.nth(1).focus();
    await page.keyboard.type("10.0.0.3");
    await page.keyboard.press("Enter");
    const nueva = dialogo.locator('[data-conexion="nueva"]').getByRole("radio", { name: "Usar esta" });
    await expect(nueva).toBeFocused();
    await expect(nueva).toHaveAccessibleDescription("Oficina");

    // Back from editing by "Volver", the focus is on the row that was edited.
    await page.keyboard.press("Tab");
    await expect(dialogo.locator('[data-conexion="nueva"]').getByRole("button", { name: "Editar" })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(dialogo.getByLabel("Nombre")).toBeFocused();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await expect(nueva).toBeFocused();

    await page.keyboard.press("Escape");
    await expect(dialogo).toHaveCount(0);
    await expect(titulo).toBeFocused();
  });
});

test.describe("the chat screen by keyboard", () => {
  test("a new conversation puts the focus in the composer", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    await page.locator("[data-nueva-sesion]").focus();
    await page.keyboard.press("Enter");
    await expect(page).toHaveURL(/#\/chat\/nueva-/);
    await expect(page.locator("textarea[data-foco-principal]")).toBeFocused();
  });

  test("the settings keep Tab off the chat under them and give the focus back when they close", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    const abrir = page.locator("[data-abrir-ajustes]");
    await abrir.focus();
    await page.keyboard.press("Enter");
    await page.locator("[data-panel-ajustes]").waitFor();
    await expect.poll(() => focoDentro(page, "[role=dialog]")).toBe(true);
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      // Inside the panel, or in the sessions column beside it: never the chat it covers.
      const donde = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return "body";
        if (e.closest("[role=dialog]")) return "panel";
        if (e.closest("main")) return "chat";
        return "fuera";
      });
      // (The body only between the page's last control and its first, as Tab leaves the document.)
      expect(donde, `Tab ${i + 1} reached ${await foco(page)}`).not.toBe("chat");
    }
    // Closed from inside: the focus goes back to the button that opened it.
    await page.locator("[data-seccion-nav=ui]").focus();
    await page.keyboard.press("Escape");
    await expect(page.locator("[data-panel-ajustes]")).toHaveCount(0);
    await expect(abrir).toBeFocused();
  });

  test("stopping a reply leaves the focus in the composer", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1", guion: { stop_stream: { ok: true } } });
    const campo = page.locator("textarea[data-foco-principal]");
    await campo.click();
    await page.keyboard.type("Escribe mucho");
    await page.keyboard.press("Enter");
    const detener = page.getByRole("button", { name: "Detener" });
    await detener.focus();
    await page.keyboard.press("Enter");
    await expect(detener).toHaveCount(0);
    await expect(campo).toBeFocused();
  });

  test("arrows move between conversation rows, and a row's menu opens from the keyboard", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    // A list of named rows, the open one selected.
    const s1 = page.getByRole("option", { name: "Informe trimestral" });
    await expect(s1).toHaveAttribute("aria-selected", "true");
    await expect(page.getByRole("option", { name: "Viaje a Lisboa" })).toHaveAttribute("aria-selected", "false");
    await fila(page, "s1").focus();
    // The ring is drawn inside the row: the list's clipping cannot cut it.
    expect(await fila(page, "s1").evaluate((e) => [getComputedStyle(e).outlineStyle, parseFloat(getComputedStyle(e).outlineOffset)])).toEqual(["solid", -2]);
    await page.keyboard.press("ArrowDown");
    await expect(fila(page, "s2")).toBeFocused();
    for (const tecla of ["Shift+F10", "ContextMenu"]) {
      await page.keyboard.press(tecla);
      const menu = page.getByRole("menu");
      await expect(menu, tecla).toBeVisible();
      const items = menu.locator("[role^=menuitem]");
      await expect(items.first()).toBeFocused();
      await page.keyboard.press("ArrowDown");
      await expect(items.nth(1)).toBeFocused();
      await page.keyboard.press("ArrowUp");
      await expect(items.first()).toBeFocused();
      await page.keyboard.press("Escape");
      await expect(menu).toHaveCount(0);
      await expect(fila(page, "s2")).toBeFocused();
    }
    await page.keyboard.press("ArrowUp");
    await expect(fila(page, "s1")).toBeFocused();
  });

  test("the arrows reach the items of the \"+\" menu", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    const mas = page.getByRole("button", { name: "Más opciones" });
    await mas.focus();
    await page.keyboard.press("Enter");
    const items = page.getByRole("menu").locator("[role^=menuitem]");
    await expect(items.first()).toBeFocused();
    await page.keyboard.press("ArrowDown");
    await expect(items.nth(1)).toBeFocused();
    await page.keyboard.press("End");
    await expect(items.last()).toBeFocused();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("menu")).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Más opciones" })).toBeFocused();
  });
});

test.describe("what a screen reader reads of a conversation", () => {
  test("the messages are a list that says who wrote each, and the text takes its own direction", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    const lista = page.getByRole("list", { name: "Mensajes de la conversación" });
    const items = lista.getByRole("listitem");
    await expect(items).toHaveCount(2);
    await expect(items.nth(0)).toContainText("Tú:");
    await expect(items.nth(1)).toContainText("Lía:");
    await expect(page.locator('[data-mensaje="m1"] [dir=auto]').first()).toBeVisible();
    await expect(page.locator('[data-mensaje="m2"] [dir=auto]').first()).toBeVisible();
    await expect(page.locator("textarea[data-foco-principal]")).toHaveAttribute("dir", "auto");
  });
});

test.describe("the composer's own keys", () => {
  test("Ctrl+Z undoes what was typed word by word, Ctrl+Shift+Z and Ctrl+Y redo it", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
    const campo = page.locator("textarea[data-foco-principal]");
    await campo.click();
    await page.keyboard.type("hola que tal");
    await page.keyboard.press("Control+z");
    await expect(campo).toHaveValue("hola que");
    await page.keyboard.press("Control+z");
    await expect(campo).toHaveValue("hola");
    await page.keyboard.press("Control+Shift+z");
    await expect(campo).toHaveValue("hola que");
    await page.keyboard.press("Control+y");
    await expect(campo).toHaveValue("hola que tal");
    // The caret stays where the text came back: typing goes on at the end.
    await page.keyboard.press("Control+z");
    await page.keyboard.type(" mas");
    await expect(campo).toHaveValue("hola que mas");
  });
});

test.describe("window controls", () => {
  test("a maximise by the window manager turns the page's button into Restaurar, and back", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1", guion: { window_is_maximized: { ok: false } } });
    const boton = page.locator("[data-pantalla=chat] [data-control=max]").first();
    await expect(boton).toHaveAccessibleName("Maximizar");
    await responder(page, "window_is_maximized", { ok: true });
    await page.setViewportSize({ width: 1400, height: 900 });
    await expect(boton).toHaveAccessibleName("Restaurar");
    await responder(page, "window_is_maximized", { ok: false });
    await page.setViewportSize({ width: 1280, height: 820 });
    await expect(boton).toHaveAccessibleName("Maximizar");
  });
});

test("the background logo's file chooser is titled by what it chooses", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1", guion: { "dialog:open": { ok: null } } });
  await page.locator("[data-abrir-ajustes]").click();
  await page.locator("[data-seccion-nav=ui]").click();
  await page.getByRole("button", { name: "Elegir imagen…" }).click();
  await expect.poll(async () => (await llamadas(page, "dialog:open")).map((l) => l.args?.title)).toEqual(["Logo de fondo"]);
});
