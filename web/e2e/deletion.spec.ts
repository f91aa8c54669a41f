import { llamadas, responder } from "./fakeBridge";
import { abrirChat, fila } from "./chatScreen";
import { expect, test } from "./server";
import type { Guion } from "./fakeBridge";

const ahora = () => new Date().toISOString();

const POLITICA = {
  version: 1,
  enabled: true,
  days: 60,
  scope: "work",
  mode: "modified_age",
  session_file_cleanup: true,
  ownership_registration: true,
};

// The deletion commands over the shared conversation list, so the next list_sessions no
// longer has what was deleted. The dialog answers what `estado.dialogo` says and keeps what it showed.
function guionBorrado(extra: Guion = {}): Guion {
  return {
    politica_retencion: { ok: POLITICA },
    preparar_borrado_conversacion: {
      js: `const files = Array.from({length: 10}, (_, i) => ({path: "/opt/data/work/informes/anexo_" + (i + 1) + ".csv", bytes: 100}));
           return {version: 1, session_id: args.id, token: "tok-" + args.id, expires_at: 1, files,
                   preserved_shared: 2, preserved_unknown: 1, active: false};`,
    },
    borrar_conversacion_archivos: {
      js: `estado.chat.sesiones = estado.chat.sesiones.filter((s) => s.id !== args.id);
           return {ok: false, session_deleted: true, deleted_files: 9,
                   failed_files: [{path: "/opt/data/work/informes/anexo_2.csv"}], preserved_shared: 2, preserved_unknown: 1};`,
    },
    delete_session: { js: `estado.chat.sesiones = estado.chat.sesiones.filter((s) => s.id !== args.id); return null;` },
    "dialog:message": {
      js: `(estado.dialogos = estado.dialogos || []).push(args); return estado.dialogo === "cancelar" ? args.buttons[0] : args.buttons[1];`,
    },
    ...extra,
  };
}

const SESIONES = [
  { id: "informe", title: "Informe trimestral", updated_at: ahora() },
  { id: "facturas", title: "Facturas de noviembre", updated_at: ahora() },
];

async function borrarDesdeMenu(page: import("@playwright/test").Page, id: string) {
  await fila(page, id).click({ button: "right" });
  await page.locator(`[data-menu-sesion="${id}"]`).getByRole("menuitem", { name: "Borrar" }).click();
}

const dialogos = (page: import("@playwright/test").Page) =>
  page.evaluate(() => (window as any).__KAV_FAKE__.estado.dialogos ?? []) as Promise<{ message: string; title: string; kind: string }[]>;

test.describe("deleting a conversation", () => {
  test("preview, confirmation listing the files, deletion with the token and the partial-cleanup warning", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: SESIONES, ruta: "/chat/informe", guion: guionBorrado() });
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "informe");
    await borrarDesdeMenu(page, "informe");

    const aviso = page.locator('[data-variant="warning"]');
    await expect(aviso).toContainText("Conversación eliminada; limpieza pendiente");
    await expect(aviso).toContainText("No se pudo eliminar 1 archivo. No se considera borrado");
    const [dialogo] = await dialogos(page);
    expect(dialogo.title).toBe("Borrar sesión");
    expect(dialogo.kind).toBe("warning");
    // The buttons speak the interface's language, not the engine's "Cancel"/"OK".
    expect((dialogo as unknown as { buttons: string[] }).buttons).toEqual(["Cancelar", "Borrar"]);
    const lineas = dialogo.message.split("\n");
    expect(lineas[0]).toContain("Se eliminarán esta conversación y 10 archivos que le pertenecen. Se conservarán 2 archivos compartidos");
    expect(lineas.slice(2, 4)).toEqual(["anexo_1.csv", "anexo_2.csv"]);
    expect(lineas.at(-1)).toBe("Y 2 archivos más.");
    expect((await llamadas(page, "borrar_conversacion_archivos")).map((l) => l.args)).toEqual([{ id: "informe", token: "tok-informe" }]);

    // The conversation leaves the list, and the screen returns to an empty chat.
    await expect(fila(page, "informe")).toHaveCount(0);
    await expect(fila(page, "facturas")).toHaveCount(1);
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "");
    expect(page.url()).toMatch(/#\/chat$/);
  });

  test("cancelling deletes nothing and says nothing; another conversation's deletion keeps the open one", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: SESIONES, ruta: "/chat/facturas", guion: guionBorrado() });
    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.dialogo = "cancelar"));
    await borrarDesdeMenu(page, "informe");
    await expect.poll(async () => (await dialogos(page)).length).toBe(1);
    expect(await llamadas(page, "borrar_conversacion_archivos")).toHaveLength(0);
    await expect(page.locator("[data-variant]")).toHaveCount(0);

    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.dialogo = "ok"));
    await responder(page, "borrar_conversacion_archivos", {
      js: `estado.chat.sesiones = estado.chat.sesiones.filter((s) => s.id !== args.id);
           return {ok: true, session_deleted: true, deleted_files: 10, failed_files: [], preserved_shared: 2, preserved_unknown: 1};`,
    });
    await borrarDesdeMenu(page, "informe");
    await expect(fila(page, "informe")).toHaveCount(0);
    await expect(page.locator('[data-variant="warning"]')).toHaveCount(0);
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "facturas");
  });

  test("a server without file cleanup gets the plain confirmation and delete_session", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: SESIONES, guion: guionBorrado({ politica_retencion: { ok: null } }) });
    await borrarDesdeMenu(page, "facturas");
    await expect(fila(page, "facturas")).toHaveCount(0);
    const [dialogo] = await dialogos(page);
    expect(dialogo.message).toMatch(/^Se eliminará esta conversación de forma permanente\./);
    expect((await llamadas(page, "delete_session")).map((l) => l.args)).toEqual([{ id: "facturas" }]);
    expect(await llamadas(page, "preparar_borrado_conversacion")).toHaveLength(0);
  });

  test("a refused preview stops before the dialog; a refused deletion keeps the conversation", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones: SESIONES,
      guion: guionBorrado({
        preparar_borrado_conversacion: { error: { kind: "internal", message: "internal error: invalid_deletion_preview" } },
      }),
    });
    await borrarDesdeMenu(page, "informe");
    const error = page.locator('[data-variant="error"]');
    await expect(error).toContainText("No se pudo preparar el borrado");
    await expect(error).toContainText("No se ha borrado nada.");
    expect(await dialogos(page)).toHaveLength(0);

    await responder(page, "preparar_borrado_conversacion", {
      ok: { version: 1, session_id: "informe", token: "t", expires_at: 1, files: [], preserved_shared: 0, preserved_unknown: 0, active: false },
    });
    await responder(page, "borrar_conversacion_archivos", {
      error: { kind: "gateway_response", message: "gateway returned 409: la vista previa ya no coincide" },
    });
    await borrarDesdeMenu(page, "informe");
    await expect(page.locator('[data-variant="error"]', { hasText: "No se pudo borrar la sesión" })).toContainText(
      "La conversación no se ha eliminado.",
    );
    await expect(fila(page, "informe")).toHaveCount(1);
  });
});

test.describe("retention note in the composer", () => {
  test("appears with the policy's days once a file is attached", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones: SESIONES, ruta: "/chat/informe", guion: guionBorrado() });
    await expect(page.locator("[data-aviso-retencion]")).toHaveCount(0);
    expect(await llamadas(page, "politica_retencion")).toHaveLength(0);
    await page.locator("[data-composer] input[type=file]").setInputFiles({ name: "notas.txt", mimeType: "text/plain", buffer: Buffer.from("hola") });
    await expect(page.locator("[data-aviso-retencion]")).toHaveText(
      "Los archivos de la carpeta de trabajo se eliminan tras 60 días sin cambios. Descarga los que quieras conservar.",
    );
  });
});
