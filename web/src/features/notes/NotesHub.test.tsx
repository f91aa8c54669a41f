import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../platform/i18n";
import NotesPanel from "./NotesPanel";
import { useVozedavStore } from "./useVozedavStore";
import { TransferenciaFalsa as Transferencia } from "./fakeDataTransfer";
import { terminarArrastre, TIPO_ARRASTRE_NOTA } from "./notesView";
import { prepararPanelDeNotas } from "./panelTestSetup";
import { asentar, type ZonaFalsa } from "./fakeExchangeArea";

const entorno = prepararPanelDeNotas(terminarArrastre);
let zona: ZonaFalsa;
beforeEach(() => ({ zona } = entorno));

/** A page file as the agent keeps it, changed on the given day of 2026. */
function pagina(ruta: string, titulo: string, dia: string, extra = "", cuerpo = "texto") {
  zona.archivos.set(ruta, `---\ntitulo: ${titulo}\nactualizado: 2026-${dia}T10:00:00.000Z\n${extra}---\n\n${cuerpo}`);
}
const tarjetas = () => [...document.querySelectorAll("[data-tarjeta-nota]")].map((c) => c.querySelector("span")?.textContent);
const encabezado = () => document.querySelector("[data-encabezado-paginas]")?.textContent;
const migas = () => [...document.querySelectorAll("[data-migas] > span")].map((s) => s.textContent).join(" › ");
const vista = (nombre: string) => screen.getByText(nombre, { selector: "[data-vista-notas]" });
const fila = (titulo: string) => screen.getByText(titulo, { selector: "[data-fila-pagina] span" }).closest("[data-fila-pagina]") as HTMLElement;
const filaEspacio = (nombre: string) => screen.getByText(nombre, { selector: "[data-espacio] span" }).closest("button") as HTMLElement;
const sinEspacio = () => document.querySelector("[data-sin-espacio]") as HTMLElement;

async function docePaginas() {
  zona.carpetas.add("Clientes");
  for (let i = 1; i <= 12; i++) {
    const dia = `01-${String(i).padStart(2, "0")}`;
    pagina(i <= 2 ? `Clientes/p${i}.md` : `p${i}.md`, `Página ${i}`, dia, i === 12 || i === 3 ? "fijada: true\n" : "");
  }
  render(<NotesPanel open onClose={() => {}} />);
  await screen.findByText("Página 12", { selector: "[data-fila-pagina] span" });
}

describe("notes hub views", () => {
  it("home shows the spaces with their counts and picks up the 8 newest of 12 pages", async () => {
    await docePaginas();
    expect(screen.getByRole("heading", { name: "Tu espacio de ideas" })).toBeTruthy();
    expect(screen.getByText("Retoma lo último que escribiste o empieza algo nuevo.")).toBeTruthy();
    const espacios = document.querySelector("[data-tus-espacios]") as HTMLElement;
    expect(within(espacios).getByText("Tus espacios")).toBeTruthy();
    expect(espacios.querySelector('[data-tarjeta-espacio="Clientes"]')?.textContent).toBe("Clientes2 páginas");
    expect(encabezado()).toBe("Retoma donde lo dejaste 12 páginas");
    expect(tarjetas()).toEqual(["Página 12", "Página 11", "Página 10", "Página 9", "Página 8", "Página 7", "Página 6", "Página 5"]);
    expect(vista("Inicio").getAttribute("aria-current")).toBe("page");
    expect(migas()).toBe("Inicio");

    // A search leaves the home sections for the matching pages.
    fireEvent.change(screen.getByLabelText("Buscar en todas las páginas"), { target: { value: "página 1" } });
    await waitFor(() => expect(encabezado()).toBe("Páginas 4 páginas"));
    expect(document.querySelector("[data-tus-espacios]")).toBeNull();
    expect(tarjetas()).toEqual(["Página 12", "Página 11", "Página 10", "Página 1"]);

    // The space card leads to the space.
    fireEvent.change(screen.getByLabelText("Buscar en todas las páginas"), { target: { value: "" } });
    fireEvent.click(await screen.findByText("Clientes", { selector: "[data-tarjeta-espacio] span" }));
    expect(screen.getByRole("heading", { name: "Clientes" })).toBeTruthy();
    expect(tarjetas()).toEqual(["Página 2", "Página 1"]);
    expect(filaEspacio("Clientes").getAttribute("aria-current")).toBe("true");
    expect(migas()).toBe("Espacios › Clientes");
  });

  it("recent lists every page, pinned the pinned ones, and each view says when it is empty", async () => {
    await docePaginas();
    fireEvent.click(vista("Recientes"));
    expect(screen.getByRole("heading", { name: "Recientes" })).toBeTruthy();
    expect(tarjetas()).toHaveLength(12);
    expect(vista("Recientes").getAttribute("aria-current")).toBe("page");
    expect(vista("Inicio").getAttribute("aria-current")).toBeNull();

    fireEvent.click(vista("Fijadas"));
    expect(screen.getByText("Las páginas fijadas aparecen siempre arriba.")).toBeTruthy();
    expect(tarjetas()).toEqual(["Página 12", "Página 3"]);
    // Unpinning from the cards empties the view.
    for (const titulo of ["Página 12", "Página 3"]) {
      const tarjeta = screen.getByText(titulo, { selector: "[data-tarjeta-nota] span" }).closest("[data-tarjeta-nota]") as HTMLElement;
      fireEvent.click(within(tarjeta).getByRole("button", { name: "Desfijar página" }));
    }
    expect(tarjetas()).toEqual([]);
    expect(screen.getByText("Tus imprescindibles, aquí")).toBeTruthy();
    expect(screen.getByText("Fija una página para encontrarla rápidamente desde esta vista.")).toBeTruthy();

    // "No space" is a view of its own, searched within.
    fireEvent.click(sinEspacio());
    expect(screen.getByRole("heading", { name: "Sin espacio" })).toBeTruthy();
    expect(tarjetas()).toHaveLength(10);
    fireEvent.change(screen.getByLabelText("Buscar en este espacio"), { target: { value: "zzz" } });
    await screen.findByText("No encontramos páginas");
    expect(screen.getByText("Prueba con otras palabras o quita el filtro de etiquetas.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Quitar filtros" }));
    await waitFor(() => expect(tarjetas()).toHaveLength(10));
    expect(useVozedavStore.getState().searchQuery).toBe("");

    // An open page shows where it lives; the back button returns to its space.
    fireEvent.click(fila("Página 1"));
    await waitFor(() => expect(migas()).toBe("Espacios › Clientes › Página 1"));
    fireEvent.click(screen.getByRole("button", { name: "Volver a las páginas" }));
    expect(screen.getByRole("heading", { name: "Clientes" })).toBeTruthy();
    expect(tarjetas()).toEqual(["Página 2", "Página 1"]);
  });

  it("a workspace with no page and no space offers to start both", async () => {
    render(<NotesPanel open onClose={() => {}} />);
    await asentar();
    expect(screen.getByText("Aquí empieza algo nuevo")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Crea un espacio para tu primer proyecto" }));
    expect(await screen.findByRole("dialog", { name: "Nuevo espacio" })).toBeTruthy();
  });

  it("a card shows the page's excerpt, first tags, space and date", async () => {
    zona.carpetas.add("Clientes");
    pagina("Clientes/plan.md", "Plan", "03-07", "etiquetas: a, b, c, d, e\n", "# Objetivo\n\n**Lanzar** la [web](https://x.es) en ~~abril~~ marzo");
    pagina("vacia.md", "", "03-01", "", "");
    render(<NotesPanel open onClose={() => {}} />);
    const tarjeta = (await screen.findByText("Plan", { selector: "[data-tarjeta-nota] span" })).closest("[data-tarjeta-nota]") as HTMLElement;
    expect(tarjeta.querySelector("[data-extracto]")?.textContent).toBe("Objetivo Lanzar la web en abril marzo");
    expect(within(tarjeta).getByText("#c")).toBeTruthy();
    expect(within(tarjeta).queryByText("#d")).toBeNull();
    expect(within(tarjeta).getByText("+2")).toBeTruthy();
    expect(tarjeta.querySelector("[data-espacio-tarjeta]")?.textContent).toBe("Clientes");
    expect(tarjeta.querySelector("time")?.textContent).toMatch(/7 mar/);

    const vacia = document.querySelectorAll("[data-tarjeta-nota]")[1] as HTMLElement;
    expect(vacia.textContent).toContain("Una página por escribir…");
    expect(vacia.querySelector("[data-espacio-tarjeta]")?.textContent).toBe("Sin espacio");

    await act(() => i18n.changeLanguage("en"));
    expect(tarjeta.querySelector("time")?.textContent).toMatch(/Mar 7/);
    await act(() => i18n.changeLanguage("es"));
  });
});

describe("renaming from the sidebar and the cards", () => {
  it.each([
    ["F2 on a page row", () => fireEvent.keyDown(fila("Plan"), { key: "F2" })],
    ["a double click on a page row", () => fireEvent.doubleClick(fila("Plan"))],
    ["F2 on a card", () => fireEvent.keyDown(screen.getByText("Plan", { selector: "[data-tarjeta-nota] span" }), { key: "F2" })],
  ])("%s renames the page", async (_, accion) => {
    pagina("plan.md", "Plan", "03-07");
    render(<NotesPanel open onClose={() => {}} />);
    await screen.findByText("Plan", { selector: "[data-fila-pagina] span" });
    accion();
    const dialogo = await screen.findByRole("dialog", { name: "Renombrar página" });
    const campo = within(dialogo).getByLabelText("Título de la página") as HTMLInputElement;
    expect(campo.value).toBe("Plan");
    fireEvent.change(campo, { target: { value: "Plan final" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Renombrar página" })).toBeNull());
    expect([...zona.archivos.keys()]).toEqual(["plan-final.md"]);
  });

  it.each([
    ["F2", (el: HTMLElement) => fireEvent.keyDown(el, { key: "F2" })],
    ["a double click", (el: HTMLElement) => fireEvent.doubleClick(el)],
  ])("%s on a space row renames the space, refusing another space's name", async (_, accion) => {
    zona.carpetas.add("Clientes");
    zona.carpetas.add("Notas");
    render(<NotesPanel open onClose={() => {}} />);
    await screen.findByText("Clientes", { selector: "[data-espacio] span" });
    accion(filaEspacio("Clientes"));
    const dialogo = await screen.findByRole("dialog", { name: "Renombrar espacio" });
    const campo = within(dialogo).getByLabelText("Nombre del espacio") as HTMLInputElement;
    expect(campo.value).toBe("Clientes");
    fireEvent.change(campo, { target: { value: "notas" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    expect(within(dialogo).getByRole("alert").textContent).toContain("Escribe un nombre único");
    fireEvent.change(campo, { target: { value: "Cuentas" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Renombrar espacio" })).toBeNull());
    expect(zona.carpetas.has("Cuentas")).toBe(true);
  });
});

describe("dragging pages onto spaces", () => {
  async function arrastrar(origen: HTMLElement, destino: HTMLElement) {
    const dataTransfer = new Transferencia();
    fireEvent.dragStart(origen, { dataTransfer });
    fireEvent.dragEnter(destino, { dataTransfer });
    fireEvent.dragOver(destino, { dataTransfer });
    const encendido = destino.getAttribute("data-destino-sobre");
    fireEvent.drop(destino, { dataTransfer });
    fireEvent.dragEnd(origen, { dataTransfer });
    return { dataTransfer, encendido };
  }
  const carpeta = (titulo: string) => useVozedavStore.getState().notes.find((n) => n.title === titulo)?.folderId;

  it("moves a page between spaces and to no space, and its file follows", async () => {
    zona.carpetas.add("Clientes");
    zona.carpetas.add("Archivo");
    pagina("Clientes/plan.md", "Plan", "03-07");
    render(<NotesPanel open onClose={() => {}} />);
    await screen.findByText("Plan", { selector: "[data-fila-pagina] span" });
    await asentar();
    const archivo = useVozedavStore.getState().folders.find((f) => f.name === "Archivo")!.id;

    const { dataTransfer, encendido } = await arrastrar(fila("Plan"), filaEspacio("Archivo"));
    expect(dataTransfer.getData(TIPO_ARRASTRE_NOTA)).toBe(useVozedavStore.getState().notes[0].id);
    expect(encendido).toBe("1");
    expect(filaEspacio("Archivo").hasAttribute("data-destino-sobre")).toBe(false);
    expect(carpeta("Plan")).toBe(archivo);
    await asentar();
    expect([...zona.archivos.keys()]).toEqual(["Archivo/plan.md"]);

    // From a card of the overview onto "no space".
    fireEvent.click(vista("Recientes"));
    await arrastrar(screen.getByText("Plan", { selector: "[data-tarjeta-nota] span" }).closest("[data-tarjeta-nota]") as HTMLElement, sinEspacio());
    expect(carpeta("Plan")).toBeNull();
    await asentar();
    expect([...zona.archivos.keys()]).toEqual(["plan.md"]);
  });

  it("dropping a page on its own space writes nothing, and a page being written cannot be dragged", async () => {
    zona.carpetas.add("Clientes");
    pagina("Clientes/plan.md", "Plan", "03-07");
    render(<NotesPanel open onClose={() => {}} />);
    await screen.findByText("Plan", { selector: "[data-fila-pagina] span" });
    await asentar();
    const revision = () => useVozedavStore.getState().notes[0].localRevision;
    const antes = revision();
    await arrastrar(fila("Plan"), filaEspacio("Clientes"));
    expect(revision()).toBe(antes);
    expect(fila("Plan").getAttribute("draggable")).toBe("true");

    zona.caida = true;
    fireEvent.click(vista("Inicio"));
    fireEvent.click(fila("Plan"));
    act(() => useVozedavStore.getState().updateNote(useVozedavStore.getState().notes[0].id, { content: "cambio" }));
    expect(fila("Plan").getAttribute("draggable")).toBe("false");
    const escrita = revision();
    await arrastrar(fila("Plan"), sinEspacio());
    expect(revision()).toBe(escrita);
    expect(useVozedavStore.getState().notes[0].folderId).not.toBeNull();
  });

  it("ignores a drop that is not a page of this workspace", async () => {
    zona.carpetas.add("Clientes");
    pagina("plan.md", "Plan", "03-07");
    render(<NotesPanel open onClose={() => {}} />);
    await screen.findByText("Clientes", { selector: "[data-espacio] span" });
    const dataTransfer = new Transferencia();
    dataTransfer.setData("text/plain", "kav-note:no-existe");
    fireEvent.dragOver(filaEspacio("Clientes"), { dataTransfer });
    expect(filaEspacio("Clientes").hasAttribute("data-destino-sobre")).toBe(false);
    fireEvent.drop(filaEspacio("Clientes"), { dataTransfer });
    expect(carpeta("Plan")).toBeNull();
  });
});

describe("narrow window, Escape and focus", () => {
  async function anchura(px: number) {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
    window.dispatchEvent(new Event("resize"));
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  }
  afterEach(() => anchura(1024));

  it("shows the sidebar or the page in turn; Escape hides the sidebar first, then closes", async () => {
    await anchura(600);
    pagina("plan.md", "Plan", "03-07");
    const cerrar = vi.fn();
    render(<NotesPanel open onClose={cerrar} />);
    await waitFor(() => expect(useVozedavStore.getState().notes).toHaveLength(1));
    expect(screen.queryByRole("complementary", { name: "Navegación de Espacios" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Abrir la navegación" }));
    const barra = screen.getByRole("complementary", { name: "Navegación de Espacios" });
    expect(screen.queryByRole("main")).toBeNull();

    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(screen.getByRole("main")).toBeTruthy();
    expect(cerrar).not.toHaveBeenCalled();

    // Opening a page from the sidebar shows the page.
    fireEvent.click(screen.getByRole("button", { name: "Abrir la navegación" }));
    expect(screen.getByRole("complementary", { name: "Navegación de Espacios" })).not.toBe(barra);
    fireEvent.click(fila("Plan"));
    await waitFor(() => expect(document.querySelector("[data-pagina]")).toBeTruthy());
    expect(screen.queryByRole("complementary")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Abrir la navegación" }));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar la navegación" }));
    expect(screen.queryByRole("complementary")).toBeNull();
    // The open page chosen again from the sidebar is shown again.
    fireEvent.click(screen.getByRole("button", { name: "Abrir la navegación" }));
    fireEvent.click(fila("Plan"));
    expect(screen.queryByRole("complementary")).toBeNull();

    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(cerrar).toHaveBeenCalledTimes(1);
  });

  it("takes the focus when it opens and gives it back to what opened it", async () => {
    const Pantalla = ({ open }: { open: boolean }) => (
      <>
        <button type="button">Abrir Espacios</button>
        <NotesPanel open={open} onClose={() => {}} />
      </>
    );
    const { rerender } = render(<Pantalla open={false} />);
    const boton = screen.getByRole("button", { name: "Abrir Espacios" });
    boton.focus();
    rerender(<Pantalla open />);
    expect(document.activeElement?.hasAttribute("data-panel-notas")).toBe(true);
    rerender(<Pantalla open={false} />);
    await waitFor(() => expect(document.activeElement).toBe(boton));
  });

  it("the sidebar's search goes home and puts the caret in the search field", async () => {
    zona.carpetas.add("Clientes");
    render(<NotesPanel open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("Clientes", { selector: "[data-espacio] span" }));
    fireEvent.change(screen.getByLabelText("Buscar en este espacio"), { target: { value: "algo" } });
    fireEvent.click(screen.getByRole("button", { name: "Buscar páginas…" }));
    const campo = screen.getByLabelText("Buscar en todas las páginas") as HTMLInputElement;
    expect(document.activeElement).toBe(campo);
    expect(campo.value).toBe("");
    expect(screen.getByRole("heading", { name: "Tu espacio de ideas" })).toBeTruthy();
  });
});
