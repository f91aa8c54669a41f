import { llamadas } from "./fakeBridge";
import { abrirChat, fila, tagsVacios } from "./chatScreen";
import { expect, test } from "./server";

const DIA = 86_400_000;

test.describe("sessions sidebar", () => {
  test("a time in seconds and the same time in milliseconds land in one group with one relative time", async ({ page, pagina }) => {
    const hace10dias = Date.now() - 10 * DIA;
    await abrirChat(page, pagina, {
      sesiones: [
        { id: "seg", title: "En segundos", updated_at: String(Math.floor(hace10dias / 1000)) },
        { id: "ms", title: "En milisegundos", updated_at: String(hace10dias) },
        { id: "hoy", title: "De hoy", updated_at: new Date().toISOString() },
      ],
    });
    const mes = page.locator("[data-grupo=this_month]");
    await expect(mes.locator("[data-sesion]")).toHaveCount(2);
    await expect(mes.locator("[data-hace]")).toHaveText(["hace 10d", "hace 10d"]);
    await expect(page.locator("[data-grupo=today] [data-sesion]")).toHaveCount(1);
    await expect(page.locator("[data-grupo] > button span.flex-1")).toHaveText(["Hoy", "Este mes"]);
  });

  test("generic titles read as a new chat; others stay as written", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones: [
        { id: "a1", title: "SESSION_20250101" },
        { id: "b2", title: "b2" },
        { id: "c3", title: "  " },
        { id: "d4", title: "Untitled" },
        { id: "e5", title: "Plan de ventas de marzo" },
      ],
    });
    for (const id of ["a1", "b2", "c3", "d4"]) await expect(fila(page, id).locator("[data-titulo]")).toHaveText("Nuevo chat");
    await expect(fila(page, "e5").locator("[data-titulo]")).toHaveText("Plan de ventas de marzo");
  });

  test("one character searches only locally; two characters ask the server once, and its hits are not repeated", async ({ page, pagina }) => {
    await page.clock.install();
    await abrirChat(page, pagina, {
      sesiones: [
        { id: "s1", title: "Presupuesto obra", updated_at: new Date().toISOString() },
        { id: "s2", title: "Facturas", updated_at: new Date().toISOString() },
      ],
      mensajes: { s2: [{ id: "m1", role: "user", content: "el presupuesto de la reforma" }] },
    });
    const buscar = page.getByLabel("Buscar en tus conversaciones…");
    await buscar.fill("p");
    await page.clock.runFor(1000);
    expect(await llamadas(page, "search_sessions")).toHaveLength(0);
    await buscar.fill("presu");
    await page.clock.runFor(100);
    expect(await llamadas(page, "search_sessions")).toHaveLength(0);
    await page.clock.runFor(300);
    await expect.poll(async () => (await llamadas(page, "search_sessions")).map((l) => l.args)).toEqual([{ query: "presu" }]);
    // "Presupuesto obra" matches by its title, so the server's hit for it is not shown again.
    await expect(page.locator("[data-busqueda-servidor] [data-acierto]")).toHaveCount(1);
    const acierto = page.locator("[data-acierto=s2]");
    await expect(acierto.locator("mark")).toHaveText("presu");
    await acierto.click();
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "s2");
  });

  test("a double click renames; Escape cancels; an empty name changes nothing", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: [{ id: "s1", title: "Antes", updated_at: new Date().toISOString() }] });
    const campo = page.getByLabel("Cambiar el nombre");
    await fila(page, "s1").dblclick();
    await campo.fill("Otra cosa");
    await campo.press("Escape");
    await expect(fila(page, "s1").locator("[data-titulo]")).toHaveText("Antes");
    await fila(page, "s1").dblclick();
    await campo.fill("   ");
    await campo.press("Enter");
    await fila(page, "s1").dblclick();
    await campo.fill("  Después  ");
    await campo.press("Enter");
    await expect(fila(page, "s1").locator("[data-titulo]")).toHaveText("Después");
    expect((await llamadas(page, "rename_session")).map((l) => l.args)).toEqual([{ id: "s1", title: "Después" }]);
  });

  test("a failed rename is told and the list keeps its name", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones: [{ id: "s1", title: "Antes", updated_at: new Date().toISOString() }],
      guion: { rename_session: { error: { kind: "gateway_response", message: "gateway returned 500: boom" } } },
    });
    await fila(page, "s1").dblclick();
    await page.getByLabel("Cambiar el nombre").fill("Nuevo");
    await page.getByLabel("Cambiar el nombre").press("Enter");
    await expect(page.locator("[role=alert]").filter({ hasText: "No se pudo renombrar la sesión" })).toBeVisible();
    await expect(fila(page, "s1").locator("[data-titulo]")).toHaveText("Antes");
  });

  test("a new conversation the server never lists is reported once, after a second look", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: [{ id: "s1", title: "Vieja", updated_at: new Date().toISOString() }] });
    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.ocultarNuevas = true));
    await page.locator("[data-nueva-sesion]").click();
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-2");
    const aviso = page.locator("[role=alert]").filter({ hasText: "El servidor y el agente no están emparejados" });
    await expect(aviso).toBeVisible();
    await page.locator("[data-nueva-sesion]").click();
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-2");
    await expect.poll(async () => (await llamadas(page, "create_session")).length).toBe(2);
    await expect(aviso).toHaveCount(1);
  });
});

test.describe("tags, archive and pin", () => {
  const sesiones = [
    { id: "s1", title: "Uno", updated_at: new Date().toISOString() },
    { id: "s2", title: "Dos", updated_at: new Date().toISOString() },
  ];

  test("an empty tag store shows the eight default tags in the row menu; a tag given to a conversation filters the list", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones });
    await fila(page, "s1").click({ button: "right" });
    const menu = page.locator("[data-menu-sesion=s1]");
    await expect(menu.getByRole("menuitemcheckbox")).toHaveText(
      ["Trabajo", "Importante", "Marketing", "Soporte", "Facturas", "Estudio", "Ideas", "Proyectos"].map((n) => new RegExp(n)),
    );
    await menu.getByRole("menuitemcheckbox", { name: /Ideas/ }).click();
    await expect(fila(page, "s1").locator("[data-chip-etiqueta=tag-ideas]")).toBeVisible();
    expect((await llamadas(page, "toggle_session_tag")).map((l) => l.args)).toEqual([{ sessionId: "s1", tagId: "tag-ideas" }]);
    await page.keyboard.press("Escape");
    await page.getByLabel("Filtrar por etiqueta").click();
    await page.getByRole("menuitem", { name: /Ideas/ }).click();
    await expect(page.locator("[data-sesion]")).toHaveCount(1);
    await expect(page.getByLabel("Filtrado por: Ideas")).toBeVisible();
  });

  test("pin and archive reach the cache", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones });
    await fila(page, "s2").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Fijar al principio" }).click();
    await expect(page.locator("[data-grupo=pinned] [data-sesion=s2]")).toBeVisible();
    await expect(page.getByText("Conversación fijada arriba")).toBeVisible();
    await fila(page, "s1").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Archivar" }).click();
    await expect(fila(page, "s1")).toHaveCount(0);
    await expect(page.locator("[data-insignia-archivadas]")).toHaveText("1");
    await page.getByLabel("Ver conversaciones archivadas").click();
    await expect(page.locator("[data-banner-archivo]")).toContainText("Archivadas (1)");
    await expect(page.locator("[data-sesion]")).toHaveCount(1);
    expect((await llamadas(page, "toggle_pinned_session")).map((l) => l.args)).toEqual([{ sessionId: "s2" }]);
    expect((await llamadas(page, "toggle_archived_session")).map((l) => l.args)).toEqual([{ sessionId: "s1" }]);
    const estado = await page.evaluate(() => (window as any).__KAV_FAKE__.estado.chat.tags);
    expect(estado).toMatchObject({ archived_session_ids: ["s1"], pinned_session_ids: ["s2"] });
  });

  for (const [que, comando, accion, comprobar] of [
    [
      "a tag",
      "toggle_session_tag",
      async (page: import("@playwright/test").Page) => {
        await fila(page, "s1").click({ button: "right" });
        await page.getByRole("menuitemcheckbox", { name: /Trabajo/ }).click();
      },
      async (page: import("@playwright/test").Page) => {
        await expect(fila(page, "s1").locator("[data-chip-etiqueta]")).toHaveCount(1);
      },
    ],
    [
      "an archive",
      "toggle_archived_session",
      async (page: import("@playwright/test").Page) => {
        await fila(page, "s1").click({ button: "right" });
        await page.getByRole("menuitem", { name: "Archivar" }).click();
      },
      async (page: import("@playwright/test").Page) => {
        await expect(fila(page, "s1")).toHaveCount(0);
        await expect(page.locator("[data-insignia-archivadas]")).toHaveText("1");
      },
    ],
    [
      "a pin",
      "toggle_pinned_session",
      async (page: import("@playwright/test").Page) => {
        await fila(page, "s1").click({ button: "right" });
        await page.getByRole("menuitem", { name: "Fijar al principio" }).click();
      },
      async (page: import("@playwright/test").Page) => {
        await expect(page.locator("[data-grupo=pinned] [data-sesion=s1]")).toBeVisible();
      },
    ],
  ] as const) {
    // The change stays as the user made it; the page says once that it was not saved.
    test(`${que} the cache refuses stays on screen and is told`, async ({ page, pagina }) => {
      await abrirChat(page, pagina, {
        sesiones,
        guion: { [comando]: { error: { kind: "internal", message: "sqlite: database is locked" }, retrasoMs: 300 } },
      });
      await accion(page);
      await expect(page.getByText("El cambio se ve aquí, pero no quedó guardado y puede perderse al reiniciar.")).toHaveCount(1);
      await comprobar(page);
    });
  }

  test("tags kept by an older version move to the cache once", async ({ page, pagina }) => {
    await page.addInitScript(() => {
      if (sessionStorage.getItem("sembrado")) return;
      sessionStorage.setItem("sembrado", "1");
      localStorage.setItem(
        "kav_session_tags_store_v1",
        JSON.stringify({
          tags: [{ id: "t-viejo", name: "Viejo", color: "#84cc16", icon: "⭐", createdAt: "2025-01-01T00:00:00.000Z" }],
          sessionTags: { s1: ["t-viejo"] },
          fileTags: {},
          archivedSessionIds: [],
          pinnedSessionIds: ["s1"],
        }),
      );
    });
    await abrirChat(page, pagina, {
      sesiones,
      guion: {
        migrate_tags_from_local_storage: {
          js: `estado.chat = estado.chat || {sesiones: ${JSON.stringify(sesiones)}, mensajes: {}};
               const d = args.data;
               estado.chat.tags = {tags: d.tags, session_tags: d.session_tags, file_tags: d.file_tags,
                 archived_session_ids: d.archived_session_ids, pinned_session_ids: d.pinned_session_ids};
               return estado.chat.tags;`,
        },
      },
    });
    await expect(fila(page, "s1").locator("[data-chip-etiqueta=t-viejo]")).toHaveText("⭐Viejo");
    await expect(page.locator("[data-grupo=pinned] [data-sesion=s1]")).toBeVisible();
    const [migracion] = await llamadas(page, "migrate_tags_from_local_storage");
    expect(migracion.args).toEqual({
      data: {
        tags: [{ id: "t-viejo", name: "Viejo", color: "#84cc16", icon: "⭐", created_at: "2025-01-01T00:00:00.000Z" }],
        session_tags: { s1: ["t-viejo"] },
        file_tags: {},
        archived_session_ids: [],
        pinned_session_ids: ["s1"],
      },
    });
    expect(await page.evaluate(() => localStorage.getItem("kav_session_tags_store_v1"))).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem("kav_tags_migrated_to_sqlite_v1"))).toBe("1");
    // The next start reads the cache instead of moving anything again.
    await page.reload();
    await expect(fila(page, "s1")).toBeVisible();
    await expect.poll(async () => (await llamadas(page, "get_tags_state")).length).toBe(1);
    expect(await llamadas(page, "migrate_tags_from_local_storage")).toHaveLength(0);
  });

  test("a tag made in the manager is offered for conversations; deleting it takes it off them", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      guion: {
        create_tag: { js: "return {id: 'tag-final-1', name: args.name, color: args.color, icon: args.icon, created_at: '2026-02-01T00:00:00Z'};" },
        delete_tag: { ok: null },
        set_session_tags: { ok: null },
      },
    });
    await page.locator("[data-abrir-ajustes]").click();
    await page.locator("[data-seccion-nav=tags]").click();
    const gestor = page.locator("[data-gestor-etiquetas]");
    await gestor.getByRole("button", { name: "Nueva etiqueta" }).click();
    const crear = gestor.getByRole("button", { name: "Crear", exact: true });
    await gestor.getByPlaceholder("Ej. Facturas, Trabajo, Proyecto...").fill("   ");
    await expect(crear).toBeDisabled();
    await gestor.getByPlaceholder("Ej. Facturas, Trabajo, Proyecto...").fill("Clientes VIP");
    await gestor.getByRole("button", { name: "🎯" }).click();
    await crear.click();
    await expect(gestor.locator("[data-fila-etiqueta=tag-final-1]")).toContainText("Clientes VIP");
    expect((await llamadas(page, "create_tag"))[0].args).toMatchObject({ name: "Clientes VIP", icon: "🎯" });
    await page.getByRole("button", { name: "Volver al chat" }).click();
    await fila(page, "s1").click({ button: "right" });
    await page.getByRole("menuitemcheckbox", { name: /Clientes VIP/ }).click();
    await expect(fila(page, "s1").locator("[data-chip-etiqueta=tag-final-1]")).toBeVisible();
    await page.keyboard.press("Escape");
    await page.locator("[data-abrir-ajustes]").click();
    await gestor.getByRole("button", { name: "Eliminar Clientes VIP" }).click();
    await page.getByRole("button", { name: "Volver al chat" }).click();
    await expect(fila(page, "s1").locator("[data-chip-etiqueta]")).toHaveCount(0);
    expect((await llamadas(page, "delete_tag")).map((l) => l.args)).toEqual([{ id: "tag-final-1" }]);
  });
});

test("an empty tag store answer keeps the defaults and a failed load leaves the list usable", async ({ page, pagina }) => {
  await abrirChat(page, pagina, {
    sesiones: [{ id: "s1", title: "Uno", updated_at: new Date().toISOString() }],
    tags: tagsVacios(),
    guion: { get_tags_state: { error: { kind: "internal", message: "sqlite: no" } } },
  });
  await fila(page, "s1").click({ button: "right" });
  await expect(page.locator("[data-menu-sesion=s1]").getByRole("menuitemcheckbox")).toHaveCount(8);
});
