// Links and media references in a reply, against the fake bridge: a space link opens that
// space, page-link chips follow the notes as they load, and every "MEDIA:" reference is read
// before it is shown.
import { abrirChat } from "./chatScreen";
import { type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const pagina = (titulo: string, id: string, cuerpo: string) => `---\ntitulo: ${titulo}\nid: ${id}\n---\n\n${cuerpo}`;

const GUION: Guion = {
  list_exchange_entries: {
    js: `const z = {"Proyecto Alfa/plan.md": 1, "copia-a.md": 1, "copia-b.md": 1};
         const base = args.path ?? null;
         const out = Object.keys(z).filter((p) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : null) === base)
           .map((p) => ({name: p.slice(p.lastIndexOf("/") + 1), is_directory: false, mtime: 1}));
         if (base === null) out.push({name: "Proyecto Alfa", is_directory: true, mtime: 1});
         return out;`,
  },
  read_exchange_file: {
    js: `return ({
      "Proyecto Alfa/plan.md": ${JSON.stringify(pagina("Plan", "doc-plan", "Fases del plan"))},
      "copia-a.md": ${JSON.stringify(pagina("Copia A", "doc-dup", "una"))},
      "copia-b.md": ${JSON.stringify(pagina("Copia B", "doc-dup", "otra"))},
    })[args.path];`,
  },
  write_exchange_file: { ok: null },
  create_exchange_folder: { ok: null },
  configure_workspace_tray: { ok: null },
  take_workspace_tray_request: { ok: null },
  list_kanban_tasks: { ok: [] },
  window_is_maximized: { ok: false },
  fetch_media: {
    js: `if (args.path.endsWith("falta.docx")) throw {kind: "io", message: "no existe"};
         return new Promise((ok) => setTimeout(() => ok({content_type: "application/pdf", base64: "JVBERi0="}), estado.pausaMedio ?? 0));`,
  },
};

const RESPUESTA = [
  "Lo tienes en [el espacio](vozedav://folder/folder-f-alfa), en [el plan](kav-note://doc-plan),",
  "en [la copia](kav-note://doc-dup) y en [la vieja](kav-note://doc-nada).",
  "",
  "MEDIA:/opt/data/work/outputs/informe.pdf",
  "",
  "MEDIA:/opt/data/work/outputs/falta.docx",
].join("\n");

async function abrir(page: import("@playwright/test").Page, pagina_: string, pausaMedio = 0) {
  // The space is known to this window already, with the id the link names.
  await page.addInitScript((pausa) => {
    localStorage.setItem(
      "kav_vozedav_notes_v2:" + encodeURIComponent("vantorel:ana"),
      JSON.stringify({ folders: [{ id: "f-alfa", name: "Proyecto Alfa", expanded: true }], notes: [], pendingFolderDeletes: [] }),
    );
    (window as any).__pausaMedio = pausa;
  }, pausaMedio);
  await abrirChat(page, pagina_, {
    sesiones: [{ id: "s1", title: "Dónde está todo" }],
    ruta: "/chat/s1",
    mensajes: { s1: [{ id: "m1", role: "assistant", content: RESPUESTA }] },
    guion: { ...GUION, fetch_media: { js: `estado.pausaMedio = window.__pausaMedio;` + (GUION.fetch_media as { js: string }).js } },
  });
}

test.describe("message text links and media", () => {
  test("a space link opens the notes on that space", async ({ page, pagina: p }) => {
    await abrir(page, p);
    await page.locator("[data-mensaje=m1]").getByRole("button", { name: "el espacio" }).click();
    const espacios = page.getByRole("dialog", { name: "Espacios" });
    await expect(espacios).toBeVisible();
    await expect(espacios.locator("[data-migas]")).toHaveText(/Espacios.*Proyecto Alfa/);
    await expect(espacios.getByRole("heading", { name: "Proyecto Alfa" })).toBeVisible();
  });

  test("page chips follow the notes as they load: one opens, a duplicated one is ambiguous, a missing one broken", async ({ page, pagina: p }) => {
    await abrir(page, p);
    const mensaje = page.locator("[data-mensaje=m1]");
    const plan = mensaje.locator("[data-kav-note]").filter({ hasText: "el plan" });
    // Before the notes are read nothing resolves.
    await expect(plan).toBeDisabled();
    // The notes load (the workspace is opened and closed again); the same reply follows.
    await page.locator('[data-vista="espacios"]').click();
    await expect(page.getByRole("dialog", { name: "Espacios" }).getByText("Copia B").first()).toBeVisible({ timeout: 15_000 });
    await page.locator("[data-notas-chat]").click();
    await expect(plan).toBeEnabled();
    await expect(plan).toHaveAttribute("title", "Abrir la página enlazada");
    const copia = mensaje.locator("[data-kav-note]").filter({ hasText: "la copia" });
    await expect(copia).toBeDisabled();
    await expect(copia).toHaveAttribute("data-kav-note", "varias");
    await expect(copia).toHaveText("la copia");
    const vieja = mensaje.locator("[data-kav-note]").filter({ hasText: "la vieja" });
    await expect(vieja).toHaveAttribute("data-kav-note", "ninguna");
    await expect(vieja).toHaveText("la vieja ×");

    await plan.click();
    await expect(page.getByRole("dialog", { name: "Espacios" }).locator("[data-titulo-pagina]")).toHaveValue("Plan");
  });

  test("a document reference shows its reading row, then its card; a missing one a failed row", async ({ page, pagina: p }) => {
    await abrir(page, p, 1500);
    const mensaje = page.locator("[data-mensaje=m1]");
    await expect(mensaje.locator('[data-medio-cargando="/opt/data/work/outputs/informe.pdf"]')).toHaveText("informe.pdf");
    await expect(mensaje.locator('[data-medio-fallido="/opt/data/work/outputs/falta.docx"]')).toHaveText("falta.docx");
    await expect(mensaje.locator('[data-tarjeta-archivo="/opt/data/work/outputs/informe.pdf"]')).toBeVisible({ timeout: 10_000 });
    await expect(mensaje.locator("[data-medio-cargando]")).toHaveCount(0);
    await expect(mensaje.locator('[data-tarjeta-archivo="/opt/data/work/outputs/falta.docx"]')).toHaveCount(0);
  });
});
