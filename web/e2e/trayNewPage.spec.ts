// The tray's "Nueva página" chosen before the notes were ever opened: the chat screen takes the
// request at start, makes the page and opens it, and the first read of the notes doesn't take
// the editor to another page. The agent's area already holds pages, read at their own pace.
import { abrirChat } from "./chatScreen";
import { GUION } from "./fakeNotesPanel";
import { llamadas, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const PAGINAS = {
  "Plan de ventas.md": "---\ntitulo: Plan de ventas\n---\n\nObjetivos del trimestre",
  "Acta lunes.md": "---\ntitulo: Acta lunes\n---\n\nAsistentes y acuerdos",
};

// The first listing answers late with what the area held when it was asked; the new page's
// first write lands in between, as it does on a real agent when the notes were never opened.
function guionConPaginas(listadoTardio: boolean): Guion {
  const sembrar = `if (!estado.zona) estado.zona = {archivos: ${JSON.stringify(PAGINAS)}, carpetas: [], caida: false};`;
  const g: Guion = {};
  for (const [comando, r] of Object.entries(GUION)) g[comando] = "js" in r ? { js: sembrar + r.js } : r;
  if (listadoTardio) {
    const listar = (GUION.list_exchange_entries as { js: string }).js;
    g.list_exchange_entries = {
      js: `${sembrar} const leido = (() => { ${listar.replace(/^if \(!estado\.zona\)[^\n]*\n/, "")} })();
           estado.listados = (estado.listados ?? 0) + 1;
           if (estado.listados > 1) return leido;
           return new Promise((ok) => { const espera = () => (Object.keys(estado.zona.archivos).length > 2 ? ok(leido) : setTimeout(espera, 20)); espera(); });`,
    };
    // The page's first write waits for the listing to be asked for, so it always lands in between.
    const escribir = (GUION.write_exchange_file as { js: string }).js;
    g.write_exchange_file = {
      js: `${sembrar} return new Promise((ok, mal) => { const espera = () => { if (!estado.listados) return setTimeout(espera, 20);
             try { ok((() => { ${escribir.replace(/^if \(!estado\.zona\)[^\n]*\n/, "")} })()); } catch (e) { mal(e); } }; espera(); });`,
    };
  }
  g.take_workspace_tray_request = { secuencia: [{ ok: "new" }, { ok: null }] };
  return g;
}

for (const listadoTardio of [false, true]) {
  test(`the page made by the tray stays open through the first read of the notes (${listadoTardio ? "listing answered after the page's first write" : "listing at once"})`, async ({ page, pagina }) => {
    test.setTimeout(90_000);
    await abrirChat(page, pagina, { guion: guionConPaginas(listadoTardio) });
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
}
