// The tray's "Nueva página" chosen before the notes were ever opened: the chat screen takes the
// request at start, makes the page and opens it, and the first read of the notes doesn't take
// the editor to another page. (A first write landing while that read's listing is on its way is
// the store's test, which can hold the listing's answer.)
import { abrirChat } from "./chatScreen";
import { GUION } from "./fakeNotesPanel";
import { llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const PAGINAS = {
  "Plan de ventas.md": "---\ntitulo: Plan de ventas\n---\n\nObjetivos del trimestre",
  "Acta lunes.md": "---\ntitulo: Acta lunes\n---\n\nAsistentes y acuerdos",
};

function guionConPaginas(): Guion {
  const sembrar = `if (!estado.zona) estado.zona = {archivos: ${JSON.stringify(PAGINAS)}, carpetas: [], caida: false};`;
  const g: Guion = {};
  for (const [comando, r] of Object.entries(GUION)) g[comando] = "js" in r ? { js: sembrar + r.js } : r;
  g.take_workspace_tray_request = { secuencia: [{ ok: "new" }, { ok: null }] };
  return g;
}

test("the page made by the tray stays open through the first read of the notes", async ({ page, pagina }) => {
  test.setTimeout(90_000);
  await abrirChat(page, pagina, { guion: guionConPaginas() });
  const titulo = page.locator("[data-titulo-pagina]");
  await expect(page.getByRole("dialog", { name: "Espacios" })).toBeVisible();
  await expect(titulo).toHaveValue("Página sin título");
  // The first read has taken both pages in; the editor still shows the new one.
  await expect.poll(async () => (await llamadas(page, "read_exchange_file")).length, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
  await expect(page.locator("[data-estado-nota]")).toHaveText("Guardado", { timeout: 15_000 });
  await expect(titulo).toHaveValue("Página sin título");
  await expect(page.locator("[data-migas]")).toContainText("Página sin título");
  const lista = page.getByRole("complementary", { name: "Navegación" });
  for (const t of ["Plan de ventas", "Acta lunes", "Página sin título"]) await expect(lista.getByRole("button", { name: t, exact: true })).toBeVisible();
});
