// The account pieces of the settings against a scripted native side: the month's quota
// warnings, diagnostics with its secrets hidden, and connections moved through a file.
import { abrirChat } from "./chatScreen";
import { configVista, instalarPuenteFalso, llamadas } from "./fakeBridge";
import { expect, test } from "./server";

test.describe("account", () => {
  test("the quota warning shows at 80 % and at 95 %, once each in the month", async ({ page, pagina }) => {
    // Each page life reads the next figure of the month.
    const cuota = {
      js: `if (estado.cuota === undefined) {
             const n = Number(sessionStorage.getItem("lecturas") || 0);
             sessionStorage.setItem("lecturas", String(n + 1));
             estado.cuota = [81.9, 85, 96.2, 97][Math.min(n, 3)];
           }
           return {porcentaje: estado.cuota, ilimitado: false};`,
    };
    await abrirChat(page, pagina, { guion: { leer_cuota: cuota } });
    await expect(page.getByText("Llevas el 81 % de tu plan este mes")).toBeVisible();
    await expect(page.getByText(/Cuando llegues al 100 %/)).toBeVisible();

    for (const [figura, aviso] of [
      [85, null],
      [96, "Llevas el 96 % de tu plan este mes"],
      [97, null],
    ] as const) {
      await page.reload();
      await page.locator("[data-pantalla=chat]").waitFor();
      await expect.poll(async () => (await llamadas(page, "leer_cuota")).length).toBeGreaterThan(0);
      // The settings show the same figure once the query has answered.
      await page.locator("[data-abrir-ajustes]").click();
      await page.locator("[data-seccion-nav=session]").click();
      await expect(page.locator("[data-consumo]")).toHaveText(`${figura} %`);
      if (aviso) await expect(page.getByText(aviso)).toBeVisible();
      else await expect(page.getByText(/Llevas el/)).toHaveCount(0);
    }
    expect(await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith("kav_avisos_cuota:")))).toEqual([
      [`kav_avisos_cuota:ana:${new Date().getFullYear()}-${new Date().getMonth() + 1}`, "95"],
    ]);
  });

  test("the diagnostics report copies every answer with its secrets hidden", async ({ page, pagina }) => {
    await page.addInitScript(() => {
      (window as any).__copiado = [];
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: async (t: string) => void (window as any).__copiado.push(t) },
        configurable: true,
      });
    });
    await abrirChat(page, pagina, {
      guion: {
        sesiones_en_crudo: { ok: { bot: "kav", headers: { Cookie: "kav_session=abc123", Accept: "*/*" } } },
        list_profiles: { ok: [{ name: "default", is_default: true }, { name: "ventas" }] },
        list_exchange_entries: { ok: [] },
        list_kanban_tasks: { error: { kind: "gateway_response", message: "gateway returned 404: Not Found" } },
        list_skills: { ok: [{ nombre: "informes", api_key: "sk-live-1" }] },
        list_toolsets: { ok: [] },
        gateway_capabilities: { ok: { features: { run_steer: true }, tokens: ["tok-uno", "tok-dos"] } },
        runtime_status: { ok: { estado: "ok", detalle: { authorization: "Bearer xyz", password: "secreta" } } },
      },
    });
    await page.locator("[data-abrir-ajustes]").click();
    const titulo = page.locator("[data-panel-ajustes]").locator("xpath=ancestor::section[@role='dialog']").getByRole("heading", { name: "Ajustes" });
    for (let i = 0; i < 5; i++) await titulo.click();
    await page.getByRole("button", { name: "Ejecutar diagnóstico" }).click();
    await expect(page.locator('[data-sonda="connection"]')).toHaveAttribute("data-estado", "ok");
    await expect(page.locator('[data-sonda="board"]')).toContainText("No disponible en esta instalación.");
    await expect(page.getByRole("note")).toContainText("Este agente tiene 2 perfiles (default, ventas)");
    await page.getByRole("button", { name: "Copiar informe" }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__copiado.length)).toBe(1);
    const informe: string = await page.evaluate(() => (window as any).__copiado[0]);
    expect(informe.startsWith("Diagnóstico de Kav\n\nAVISO: Este agente tiene 2 perfiles")).toBe(true);
    expect(informe).toContain("- Tablero de tareas: NO DISPONIBLE en este servidor -> gateway returned 404: Not Found");
    for (const secreto of ["abc123", "sk-live-1", "tok-uno", "tok-dos", "Bearer xyz", "secreta"]) expect(informe).not.toContain(secreto);
    expect(informe.match(/\[oculto\]/g)).toHaveLength(6);
    expect(informe).toContain('"Accept": "*/*"');
  });

  test("connections are exported to a file and imported back, keeping or replacing", async ({ page, pagina }) => {
    const oficina = {
      id: "oficina",
      name: "Oficina",
      builtin: false,
      dashboard: { host: "panel.oficina", port: 9119, standard_port: false },
      gateway: { host: "gw.oficina", port: 443, standard_port: true },
    };
    await instalarPuenteFalso(page, {
      config: configVista((c) => c.gateway.groups.push(oficina)),
      guion: {
        export_endpoint_groups: {
          js: "return {groups: estado.config.gateway.groups.filter((g) => !g.builtin), active_group_id: estado.config.gateway.active_group_id};",
        },
        import_endpoint_groups: {
          js: `const g = estado.config.gateway;
               const nuevas = args.data.groups.map((x) => ({...x, id: args.replace ? x.id : x.id + "-2"}));
               g.groups = (args.replace ? g.groups.filter((x) => x.builtin) : g.groups).concat(nuevas);
               return {groups: g.groups, active_group_id: g.active_group_id};`,
        },
        delete_endpoint_group: {
          js: "const g = estado.config.gateway; g.groups = g.groups.filter((x) => x.id !== args.id); return null;",
        },
        "dialog:save": { ok: "/home/ana/kav-conexiones.json" },
        "dialog:open": { ok: "/home/ana/kav-conexiones.json" },
        "fs:write_text_file": { js: "estado.archivo = args.contents; return null;" },
        "fs:read_text_file": { js: "return estado.archivo;" },
        "dialog:message": { secuencia: [{ ok: "No" }, { ok: "Sí" }] },
      },
    });
    await page.goto(pagina + "/#/login");
    const titulo = page.getByRole("heading", { name: "Inicia sesión para continuar" });
    for (let i = 0; i < 5; i++) await titulo.click();
    const dialogo = page.getByRole("dialog", { name: "Conexiones" });
    const ids = () => dialogo.locator("[data-conexion]").evaluateAll((f) => f.map((e) => e.getAttribute("data-conexion")));

    await dialogo.getByRole("button", { name: "Exportar" }).click();
    await expect(page.getByText("Conexiones exportadas")).toBeVisible();
    const escrito = (await llamadas(page, "fs:write_text_file"))[0].args as { path: string; contents: string };
    expect(escrito.path).toBe("/home/ana/kav-conexiones.json");
    expect(JSON.parse(escrito.contents).groups).toEqual([oficina]);
    expect(escrito.contents).toContain('\n  "groups": [\n    {\n      "id": "oficina"');

    // "No" keeps what is there and adds the file's connections.
    await dialogo.getByRole("button", { name: "Importar" }).click();
    await expect(page.getByText("Conexiones importadas")).toBeVisible();
    await expect.poll(ids).toEqual(expect.arrayContaining(["oficina", "oficina-2"]));
    const pregunta = (await llamadas(page, "dialog:message"))[0].args as Record<string, unknown>;
    expect(pregunta).toMatchObject({ title: "Importar conexiones", kind: "warning" });
    expect(String(pregunta.message)).toContain('Elige "No" para añadirlas sin borrar las que ya tienes.');
    await expect(dialogo.locator('[data-conexion="oficina-2"]')).toContainText("panel.oficina:9119 · gw.oficina");

    // "Sí" replaces them with the file's.
    await dialogo.getByRole("button", { name: "Importar" }).click();
    await expect.poll(ids).not.toContain("oficina-2");
    await expect.poll(ids).toContain("oficina");
    expect((await llamadas(page, "import_endpoint_groups")).map((l) => (l.args as any).replace)).toEqual([false, true]);
  });

  test("interface changes save themselves once, shortly after the last one, and the window follows", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      guion: { update_config: { js: "estado.config = args.config; return JSON.parse(JSON.stringify(args.config));" } },
    });
    await expect(page.locator("html")).toHaveClass(/dark/);
    await page.locator("[data-abrir-ajustes]").click();
    const interfaz = page.locator("[data-seccion-ajustes=ui]");
    await interfaz.getByRole("radio", { name: "Claro" }).click();
    await interfaz.getByRole("radio", { name: "Cómoda" }).click();
    await expect(page.getByRole("status").filter({ hasText: "Guardado" })).toBeVisible();
    await expect(page.locator("html")).toHaveClass(/light/);
    const guardados = (await llamadas(page, "update_config")).map((l) => (l.args as any).config.ui);
    expect(guardados).toHaveLength(1);
    expect(guardados[0]).toMatchObject({ theme: "light", density: "comfortable", densidad_elegida: true });

    // The language chosen there applies to the whole window, and is saved the same way.
    await interfaz.getByRole("combobox", { name: "Idioma" }).selectOption("gl");
    await expect(page.locator("html")).toHaveAttribute("lang", "gl");
    await expect.poll(async () => (await llamadas(page, "update_config")).length).toBe(2);
    expect(((await llamadas(page, "update_config"))[1].args as any).config.ui.locale).toBe("gl");
  });
});
