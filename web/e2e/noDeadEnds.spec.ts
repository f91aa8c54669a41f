// The workspace screens as a user sees them: controls that can be seen and used, every action
// told, and a way forward after each failure (against the scripted native side).
import type { Page } from "@playwright/test";
import { abrirChat, fila } from "./chatScreen";
import { llamadas, responder, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const canales = (c: string) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
const distancia = (a: string, b: string) => canales(a).reduce((s, x, i) => s + Math.abs(x - canales(b)[i]), 0);

async function abrirAjustes(page: Page, seccion: string) {
  await page.locator("[data-abrir-ajustes]").click();
  await page.locator(`[data-seccion-nav=${seccion}]`).click();
}

// The agent's exchange area, in the fake's state: enough for the notes panel to write pages.
const zona: Guion = {
  list_exchange_entries: { js: "return Object.keys(estado.zona ??= {}).map((p) => ({name: p.split('/').pop(), is_directory: false, mtime: 1}));" },
  read_exchange_file: { js: "return (estado.zona ??= {})[args.path] ?? '';" },
  write_exchange_file: { js: "(estado.zona ??= {})[args.path] = args.content; return null;" },
  create_exchange_folder: { ok: null },
  delete_exchange_entry: { ok: null },
  configure_workspace_tray: { ok: null },
  take_workspace_tray_request: { ok: null },
  list_kanban_tasks: { ok: [] },
};

for (const tema of ["light", "dark"] as const) {
  test.describe(`${tema} theme`, () => {
    test("the plan's consumption bar shows its fill and the accent swatch is a real swatch", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion: { leer_cuota: { ok: { porcentaje: 42, ilimitado: false } } } });
      await abrirAjustes(page, "session");
      await expect(page.locator("[data-consumo]")).toHaveText("42 %");
      const barra = await page.locator("[data-barra-consumo]").evaluate((e) => ({
        relleno: getComputedStyle(e).backgroundColor,
        pista: getComputedStyle(e.parentElement!).backgroundColor,
        ancho: e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width,
      }));
      expect(barra.ancho).toBeCloseTo(0.42, 2);
      // Clearly apart from its track, not a grey on grey.
      expect(distancia(barra.relleno, barra.pista), `${barra.relleno} on ${barra.pista}`).toBeGreaterThan(150);

      await page.locator("[data-seccion-nav=ui]").click();
      const muestra = await page.locator("[data-muestra-acento]").evaluate((e) => {
        const s = getComputedStyle(e);
        return { ancho: e.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight), alto: e.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom) };
      });
      expect(muestra.ancho).toBeGreaterThanOrEqual(20);
      expect(muestra.alto).toBeGreaterThanOrEqual(16);
      await page.setViewportSize({ width: 960, height: 700 });
      await page.screenshot({ path: `/tmp/wa/capturas/interfaz-acento-${tema}-960.png` });
      await page.locator("[data-seccion-nav=session]").click();
      await page.screenshot({ path: `/tmp/wa/capturas/cuenta-consumo-${tema}-960.png` });
    });

    test("the notes' visual editor draws headings, lists, quotes and code as such", async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { theme: tema }, guion: zona });
      await page.locator('[data-vista="espacios"]').click();
      await page.locator("[data-nueva-pagina]").click();
      const visual = page.locator('[data-editor="visual"] .ProseMirror');
      await visual.click();
      // The editor's own Markdown shortcuts, as a person types them.
      await page.keyboard.type("# Acta del lunes\nTexto normal con `codigo`\n- primero\n\n> una cita");
      await expect(visual.locator("h1")).toHaveText("Acta del lunes");
      const medida = await page.evaluate(() => {
        const de = (sel: string) => {
          const e = document.querySelector(`[data-editor="visual"] .ProseMirror ${sel}`)!;
          const s = getComputedStyle(e);
          return { tam: parseFloat(s.fontSize), peso: Number(s.fontWeight), color: s.color, fondo: s.backgroundColor, lista: s.listStyleType, borde: s.borderLeftWidth, estilo: s.fontStyle };
        };
        return { h1: de("h1"), p: de("p"), code: de("code"), ul: de("ul"), cita: de("blockquote") };
      });
      expect(medida.h1.tam).toBeGreaterThan(medida.p.tam * 1.5);
      expect(medida.h1.peso).toBeGreaterThanOrEqual(700);
      expect(medida.p.peso).toBeLessThan(600);
      expect(medida.ul.lista).toBe("disc");
      expect(parseFloat(medida.cita.borde)).toBeGreaterThan(0);
      expect(medida.code.fondo).not.toBe("rgba(0, 0, 0, 0)");
      // The heading button turns a line into a heading one can see.
      await visual.locator("p").first().click();
      await page.getByRole("button", { name: "Título 2" }).click();
      await expect(visual.locator("h2")).toHaveCount(1);
      const h2 = await visual.locator("h2").evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
      expect(h2).toBeGreaterThan(medida.p.tam);
      await page.setViewportSize({ width: 960, height: 700 });
      await page.screenshot({ path: `/tmp/wa/capturas/notas-editor-${tema}-960.png` });
    });
  });
}

test.describe("no engine dialogs", () => {
  test("deleting a routine asks in the program's dialog with the catalogue's buttons", async ({ page, pagina }) => {
    const rutina = { id: "r1", name: "Informe semanal", description: null, schedule: "0 9 * * 1", human_schedule: "0 9 * * 1", status: "scheduled", last_run: null, next_run: null, target_folder: null, last_status: null, last_error: null };
    await abrirChat(page, pagina, {
      guion: {
        list_cron_jobs: { js: `return estado.borrada ? [] : [${JSON.stringify(rutina)}];` },
        delete_cron_job: { js: "estado.borrada = true; return null;" },
        "dialog:message": { js: "(estado.dialogos ??= []).push(args); return args.buttons[1];" },
      },
    });
    let dialogoDelMotor = false;
    page.on("dialog", (d) => {
      dialogoDelMotor = true;
      void d.dismiss();
    });
    await page.locator('[data-vista="automatizaciones"]').click();
    await page.locator('[data-rutina="r1"]').click();
    await page.locator('[data-accion="borrar"]').click();
    await expect.poll(async () => (await llamadas(page, "delete_cron_job")).map((l) => l.args)).toEqual([{ jobId: "r1" }]);
    const [pregunta] = (await page.evaluate(() => (window as any).__KAV_FAKE__.estado.dialogos)) as { title: string; message: string; buttons: string[] }[];
    expect(pregunta).toMatchObject({ title: "Borrar automatización", buttons: ["Cancelar", "Borrar"] });
    expect(pregunta.message).toContain("«Informe semanal»");
    expect(dialogoDelMotor).toBe(false);
  });
});

test.describe("a way forward after a failure", () => {
  test("a locked vault says so on saving and keeps the form filled", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      guion: { write_vault_credential: { error: { kind: "gateway_response", message: "gateway returned 423: Locked" }, retrasoMs: 50 } },
    });
    await page.locator('[data-vista="vault"]').click();
    await page.locator('[data-accion="anadir"]').click();
    await page.locator('[data-tipo="api"]').click();
    const valores = { name: "Facturación", api_key: "sk-prueba-123", endpoint: "https://api.example.org/v1" };
    for (const [campo, valor] of Object.entries(valores)) await page.locator(`input[name=${campo}]`).fill(valor);
    await page.getByRole("button", { name: "Guardar credencial" }).click();
    await expect(page.getByText(/El Vault está bloqueado en el agente/)).toBeVisible();
    await expect(page.getByText(/Algo no ha ido bien/)).toHaveCount(0);
    for (const [campo, valor] of Object.entries(valores)) await expect(page.locator(`input[name=${campo}]`)).toHaveValue(valor);
    // Once the agent unlocks it, the same form saves as it stands.
    await responder(page, "write_vault_credential", { ok: [{ kind: "api", slug: "facturacion", name: "Facturación", endpoint: valores.endpoint }] });
    await page.getByRole("button", { name: "Guardar credencial" }).click();
    await expect(page.getByText("Credencial guardada")).toBeVisible();
  });

  test("with no browser to open, the sign-in address stays on the row with a copy button that works", async ({ page, pagina }) => {
    await page.addInitScript(() => {
      (window as any).__copiado = [];
      // The desktop's web view lets only a click's own handler write to the clipboard: once the
      // handler has awaited anything (a confirmation, a server answer), the write is refused.
      Object.defineProperty(navigator, "clipboard", {
        value: {
          writeText: async (t: string) => {
            if (window.event?.type !== "click") throw new DOMException("not allowed", "NotAllowedError");
            (window as any).__copiado.push(t);
          },
        },
        configurable: true,
      });
      document.execCommand = () => false;
      window.open = () => null;
    });
    const url = "https://conexiones.example/autorizar?servicio=gmail&estado=x1";
    await abrirChat(page, pagina, {
      guion: {
        listar_integraciones: { ok: { disponible: true, datos: { puede_gestionar: true, servicios: [{ servicio: "gmail", nombre: "Gmail", categoria: "correo", estado: "desconectado", incluida: true }] } } },
        "dialog:message": { js: "return args.buttons[1];" },
        conectar_integracion: { ok: { url }, retrasoMs: 200 },
        "opener:open_url": { error: { kind: "io", message: "no default handler for https" } },
        "shell:open": { error: { kind: "io", message: "no default handler for https" } },
      },
    });
    await page.locator('[data-vista="vault"]').click();
    await page.locator('[data-accion="integraciones"]').click();
    await page.locator('[data-entrada="gmail"] [data-accion="conectar"]').click();
    const aMano = page.locator('[data-entrada="gmail"] [data-enlace-a-mano]');
    await expect(aMano).toContainText("No se pudo abrir el navegador.");
    await expect(aMano.locator("[data-direccion]")).toHaveText(url);
    // The connection is still waited for: the user finishes it in a browser of their own.
    await expect(page.locator('[data-entrada="gmail"]')).toHaveAttribute("data-estado", "esperando");
    await aMano.getByRole("button", { name: "Copiar enlace" }).click();
    await expect(aMano.getByRole("button", { name: "Enlace copiado" })).toBeVisible();
    expect(await page.evaluate(() => (window as any).__copiado)).toEqual([url]);
    for (const tema of ["light", "dark"]) {
      await page.evaluate((t) => document.documentElement.classList.replace(t === "dark" ? "light" : "dark", t), tema);
      await page.setViewportSize({ width: 960, height: 700 });
      await page.screenshot({ path: `/tmp/wa/capturas/integraciones-sin-navegador-${tema}-960.png` });
    }
  });
});

test.describe("tags", () => {
  test("restoring the defaults brings a deleted one back in the cache, so it is there after a restart", async ({ page, pagina }) => {
    const sinEstudio = ["trabajo", "importante", "marketing", "soporte", "facturas", "ideas", "proyectos"].map((n) => ({
      id: `tag-${n}`, name: n[0].toUpperCase() + n.slice(1), color: "#3b82f6", icon: "💼", created_at: "2026-01-01T00:00:00.000Z",
    }));
    // The cache database outlives the page: it is kept in the session's storage.
    const inicial = JSON.stringify({ tags: [...sinEstudio, { id: "t-mia", name: "Mía", color: "#000000", icon: "⭐", created_at: "2026-02-01T00:00:00.000Z" }], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: [] });
    const cache = (cuerpo: string) => ({
      js: `const c = JSON.parse(sessionStorage.getItem("cache-etiquetas") || ${JSON.stringify(inicial)});
           ${cuerpo}
           sessionStorage.setItem("cache-etiquetas", JSON.stringify(c));
           return c;`,
    });
    await abrirChat(page, pagina, {
      guion: {
        get_tags_state: cache(""),
        delete_tag: cache("c.tags = c.tags.filter((t) => t.id !== args.id);"),
        // The cache's upsert of whole tag records, as the native side does it.
        migrate_tags_from_local_storage: cache(`for (const t of args.data.tags) {
            const i = c.tags.findIndex((x) => x.id === t.id);
            if (i >= 0) c.tags[i] = {...c.tags[i], name: t.name, color: t.color, icon: t.icon};
            else c.tags.push(t);
          }`),
      },
    });
    await abrirAjustes(page, "tags");
    const fila = (nombre: string) => page.getByRole("button", { name: `Eliminar ${nombre}`, exact: true });
    await expect(fila("Estudio")).toHaveCount(0);
    await page.getByRole("button", { name: "Restaurar etiquetas por defecto" }).click();
    await expect(fila("Estudio")).toBeVisible();
    await expect.poll(async () => (await llamadas(page, "delete_tag")).map((l) => l.args)).toEqual([{ id: "t-mia" }]);
    // A new start reads the cache again: the default is still there, the other tag is not.
    await page.reload();
    await page.locator("[data-pantalla=chat]").waitFor();
    await abrirAjustes(page, "tags");
    await expect(fila("Estudio")).toBeVisible();
    await expect(fila("Mía")).toHaveCount(0);
  });
});

test.describe("every action says what it did", () => {
  const respuesta = { id: "m2", role: "assistant" as const, content: "Aquí tienes el resumen del trimestre.\n\nMEDIA:/opt/data/work/grafico.png" };
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

  test("saving a reply to notes, an image and a canvas tell where each went", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      ruta: "/chat/s1",
      sesiones: [{ id: "s1", title: "Trimestre" }],
      mensajes: { s1: [{ id: "m1", role: "user", content: "Resume el trimestre" }, respuesta] },
      guion: {
        ...zona,
        fetch_media: { ok: { content_type: "image/png", base64: png } },
        save_file_to_downloads: {
          js: "const n = args.filename || args.path.split('/').pop(); (estado.guardados ??= []).push(args); return {ruta: '/home/ana/Descargas/' + n, nombre: n, en_descargas: true};",
        },
      },
    });
    const burbuja = page.locator('[data-mensaje="m2"], [data-message-id="m2"]').first();
    await burbuja.hover();
    await page.getByRole("button", { name: "Guardar en Notas" }).first().click();
    await expect(page.getByText("Guardado en Notas")).toBeVisible();

    await page.getByRole("button", { name: "Descargar imagen" }).click();
    await expect(page.getByText("Guardado en Descargas")).toBeVisible();
    // The image is saved as "generated-<ms>.png", and the notice names the file under that name.
    await expect.poll(async () => ((await page.evaluate(() => (window as any).__KAV_FAKE__.estado.guardados)) as unknown[] | undefined)?.length).toBe(1);
    const [guardada] = (await page.evaluate(() => (window as any).__KAV_FAKE__.estado.guardados)) as Record<string, string>[];
    expect(guardada).toMatchObject({ path: "/opt/data/work/grafico.png", filename: expect.stringMatching(/^generated-\d+\.png$/) });
    await expect(page.getByText(guardada.filename, { exact: true })).toBeVisible();

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("kav:show-visual", { detail: { html: "<!doctype html><h1>Ventas</h1>" } })));
    await page.getByRole("button", { name: "Guardar como archivo" }).click();
    await expect.poll(async () => ((await page.evaluate(() => (window as any).__KAV_FAKE__.estado.guardados)) as unknown[]).length).toBe(2);
    const [imagen, documento] = (await page.evaluate(() => (window as any).__KAV_FAKE__.estado.guardados)) as Record<string, string>[];
    expect(imagen).toMatchObject({ path: "/opt/data/work/grafico.png" });
    expect(documento.filename).toMatch(/\.html$/);
    expect(Buffer.from(documento.contenido, "base64").toString("utf8")).toContain("<h1>Ventas</h1>");
    await expect(page.getByText(documento.filename, { exact: true })).toBeVisible();
  });
});

test.describe("prompts handed to the composer", () => {
  test("an empty conversation from an earlier start is left alone; the one made for the first hand-off takes the next", async ({ page, pagina }) => {
    const entregar = (texto: string) =>
      page.evaluate((t) => window.dispatchEvent(new CustomEvent("kav:compose-prompt", { detail: { text: t }, cancelable: true })), texto);
    await abrirChat(page, pagina, { sesiones: [{ id: "llena", title: "Presupuesto", preview: "hola" }, { id: "vacia", title: null, preview: null }] });
    await entregar("Prepara el informe de ventas");
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-3");
    await expect(page.locator("textarea").first()).toHaveValue("Prepara el informe de ventas");
    // The conversation made here is open and still empty: the next hand-off lands in it too.
    await entregar("Mejor, el de compras");
    await expect(page.locator("textarea").first()).toHaveValue("Mejor, el de compras");
    // Opened again from the list, the earlier empty one does not take a hand-off either.
    await fila(page, "vacia").click();
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "vacia");
    await entregar("Y el de personal");
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-3");
    await expect(page.locator("textarea").first()).toHaveValue("Y el de personal");
    expect(await llamadas(page, "create_session")).toHaveLength(1);
  });

  test("with no empty conversation, two quick hand-offs make one new conversation between them", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: [{ id: "llena", title: "Presupuesto", preview: "hola" }] });
    await page.evaluate(() => {
      for (const t of ["uno", "dos"]) window.dispatchEvent(new CustomEvent("kav:compose-prompt", { detail: { text: t }, cancelable: true }));
    });
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-2");
    await expect(page.locator("textarea").first()).toHaveValue("dos");
    await page.evaluate(() => new Promise((ok) => setTimeout(ok, 300)));
    expect(await llamadas(page, "create_session")).toHaveLength(1);
  });
});

test.describe("read-aloud without an online voice", () => {
  test("with no Spanish voice installed, the reply is read by the web view's default voice, with no message", async ({ page, pagina }) => {
    await page.addInitScript(() => {
      (window as any).__dichas = [];
      // A desktop whose only installed voice is English, its default.
      const voz = {
        paused: false,
        getVoices: () => [{ name: "English", lang: "en-US", default: true }],
        cancel() {},
        resume() {},
        addEventListener() {},
        speak(u: any) {
          (window as any).__dichas.push({ lang: u.lang, voz: u.voice?.name ?? null });
          setTimeout(() => u.onend?.(), 20);
        },
      };
      Object.defineProperty(window, "speechSynthesis", { value: voz, configurable: true });
      (window as any).SpeechSynthesisUtterance = class {
        voice: unknown = null;
        lang = "";
        rate = 1;
        onend: (() => void) | null = null;
        onerror: (() => void) | null = null;
        constructor(public text: string) {}
      };
    });
    const texto = "La factura de marzo ya está en la carpeta de la empresa y se ha enviado al cliente por correo.";
    await abrirChat(page, pagina, {
      ruta: "/chat/s1",
      sesiones: [{ id: "s1", title: "Facturas" }],
      mensajes: { s1: [{ id: "m1", role: "user", content: "¿Y la factura?" }, { id: "m2", role: "assistant", content: texto }] },
    });
    const leer = page.locator('[data-mensaje="m2"]').getByRole("button", { name: "Escuchar en voz alta" });
    await page.locator('[data-mensaje="m2"]').hover();
    await leer.click();
    await expect.poll(() => page.evaluate(() => (window as any).__dichas.length)).toBe(1);
    expect(await page.evaluate(() => (window as any).__dichas[0])).toEqual({ lang: "en-US", voz: "English" });
    await leer.click();
    await expect.poll(() => page.evaluate(() => (window as any).__dichas.length)).toBe(2);
    // No toast or notice of any kind came with either reading.
    await expect(page.locator("[data-avisos] [data-variant]")).toHaveCount(0);
  });
});
