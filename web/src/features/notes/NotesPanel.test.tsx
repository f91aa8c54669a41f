import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import { conBlancoDelante, parseFrontMatter } from "./notes";
import NotesPanel from "./NotesPanel";
import { useVozedavStore } from "./useVozedavStore";
import { prepararPanelDeNotas } from "./panelTestSetup";
import { asentar, type RelojFalso, type ZonaFalsa } from "./fakeExchangeArea";

const entorno = prepararPanelDeNotas();
let zona: ZonaFalsa;
let reloj: RelojFalso;
beforeEach(() => ({ zona, reloj } = entorno));

describe("notes panel", () => {
  it("shows the agent's pages, opens one in both editors and writes the edited title", async () => {
    zona.carpetas.add("Proyectos");
    zona.archivos.set("Proyectos/plan.md", "---\ntitulo: Plan de lanzamiento\n---\n\n- [ ] preparar demo\n\n~~viejo~~ nuevo");
    render(<NotesPanel open onClose={() => {}} />);
    const fila = await screen.findByText("Plan de lanzamiento", { selector: "[data-fila-pagina] span" });
    expect(screen.getByText("Proyectos", { selector: "[data-espacio] span" })).toBeTruthy();
    fireEvent.click(fila);
    const pagina = await waitFor(() => document.querySelector("[data-pagina]") as HTMLElement);
    await waitFor(() => expect(pagina.querySelector('[data-editor="visual"] .ProseMirror')).toBeTruthy());
    expect(pagina.querySelector('[data-editor="visual"] s, [data-editor="visual"] del')?.textContent).toBe("viejo");
    expect(pagina.querySelector('[data-editor="crudo"] .cm-content')?.textContent).toContain("~~viejo~~ nuevo");
    expect(within(pagina).getByText("Guardado")).toBeTruthy();

    fireEvent.change(within(pagina).getByLabelText("Título de la página"), { target: { value: "Plan\nfinal" } });
    expect(within(pagina).getByText("Guardando…")).toBeTruthy();
    reloj.avanzar(450);
    await asentar();
    expect(parseFrontMatter(zona.archivos.get("Proyectos/plan.md")!).frontmatter.titulo).toBe("Plan final");
    await waitFor(() => expect(within(pagina).getByText("Guardado")).toBeTruthy());
  });

  it("a page with footnotes opens read-only in the visual editor, with the notice", async () => {
    zona.archivos.set("fuentes.md", "Dato[^1]\n\n[^1]: fuente");
    render(<NotesPanel open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("fuentes", { selector: "[data-fila-pagina] span" }));
    await waitFor(() => expect(document.querySelector('[data-editor-nota][data-protegido="1"]')).toBeTruthy());
    expect(screen.getByRole("note").textContent).toContain("puedes editarlo en Markdown");
    expect(document.querySelector('[data-editor="visual"] .ProseMirror')?.getAttribute("contenteditable")).toBe("false");
    expect(screen.getByLabelText("Negrita (Ctrl+B)").hasAttribute("disabled")).toBe(true);
    expect(screen.getByLabelText("Enlace").hasAttribute("disabled")).toBe(true);
  });

  it("a failed write shows on the page and in the sidebar, and the text stays", async () => {
    render(<NotesPanel open onClose={() => {}} />);
    await asentar();
    zona.caida = true;
    fireEvent.click(screen.getByText("Nueva página", { selector: "[data-nueva-pagina]" }));
    reloj.avanzar(450);
    await asentar();
    const pagina = document.querySelector("[data-pagina]") as HTMLElement;
    await waitFor(() => expect(within(pagina).getByRole("alert").textContent).toBe("No se pudo guardar la nota"));
    expect(document.querySelector("[data-error-nota]")).toBeTruthy();
    expect(useVozedavStore.getState().notes[0].title).toBe("Página sin título");
  });

  it("a new space name is checked against the others, compared without accents or case", async () => {
    useVozedavStore.getState().setNotesTenant("g1:ana");
    useVozedavStore.getState().createFolder("Notas");
    render(<NotesPanel open onClose={() => {}} />);
    fireEvent.click(screen.getByLabelText("Nuevo espacio"));
    const dialogo = await screen.findByRole("dialog", { name: "Nuevo espacio" });
    fireEvent.change(within(dialogo).getByLabelText("Nombre del espacio"), { target: { value: "nótas" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    expect(within(dialogo).getByRole("alert").textContent).toContain("Escribe un nombre único");
    fireEvent.change(within(dialogo).getByLabelText("Nombre del espacio"), { target: { value: "Clientes" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Nuevo espacio" })).toBeNull());
    expect(useVozedavStore.getState().folders.map((f) => f.name)).toEqual(["Notas", "Clientes"]);
    await asentar();
    expect(zona.carpetas.has("Clientes")).toBe(true);
  });

  it("renaming a page, and renaming and deleting a space from the panel", async () => {
    zona.carpetas.add("Viejo");
    zona.archivos.set("Viejo/a.md", "---\ntitulo: A\n---\n\nuno");
    zona.archivos.set("ideas.md", "---\ntitulo: Ideas\n---\n\ndos");
    render(<NotesPanel open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("A", { selector: "[data-fila-pagina] span" }));
    fireEvent.click(await screen.findByLabelText("Renombrar página"));
    let dialogo = await screen.findByRole("dialog", { name: "Renombrar página" });
    fireEvent.change(within(dialogo).getByLabelText("Título de la página"), { target: { value: "Ideas" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Renombrar página" })).toBeNull());
    expect(Object.keys(Object.fromEntries(zona.archivos)).sort()).toEqual(["Viejo/ideas.md", "ideas.md"]);

    fireEvent.click(screen.getByText("Viejo", { selector: "[data-espacio] span" }));
    fireEvent.click(await screen.findByText("Renombrar espacio"));
    dialogo = await screen.findByRole("dialog", { name: "Renombrar espacio" });
    fireEvent.change(within(dialogo).getByLabelText("Nombre del espacio"), { target: { value: "Nuevo" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Renombrar espacio" })).toBeNull());
    expect(zona.archivos.has("Nuevo/ideas.md")).toBe(true);
    expect(zona.carpetas.has("Viejo")).toBe(false);

    fireEvent.click(await screen.findByText("Eliminar espacio"));
    dialogo = await screen.findByRole("dialog", { name: "Eliminar espacio" });
    expect(within(dialogo).getByText("Se eliminará «Nuevo». Sus páginas se conservarán en «Sin espacio».")).toBeTruthy();
    fireEvent.click(within(dialogo).getByText("Eliminar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Eliminar espacio" })).toBeNull());
    await waitFor(() => expect(zona.carpetas.has("Nuevo")).toBe(false));
    expect([...zona.archivos.keys()].sort()).toEqual(["ideas-2.md", "ideas.md"]);
    expect(useVozedavStore.getState().notes.every((n) => n.folderId === null)).toBe(true);
  });

  const esperarEl = (selector: string) =>
    waitFor(() => {
      const el = document.querySelector(selector);
      expect(el).toBeTruthy();
      return el as HTMLElement;
    });
  const abrirPagina = async (titulo: string) => {
    fireEvent.click(await screen.findByText(titulo, { selector: "[data-fila-pagina] span" }));
    const pagina = await esperarEl("[data-pagina]");
    await waitFor(() => expect(pagina.querySelector('[data-editor="crudo"] .cm-editor')).toBeTruthy());
    await waitFor(() => expect(pagina.querySelector('[data-editor="visual"] .ProseMirror')).toBeTruthy());
    return pagina;
  };
  const escribirEnCrudo = (pagina: HTMLElement, texto: string) => {
    const vista = EditorView.findFromDOM(pagina.querySelector('[data-editor="crudo"] .cm-editor') as HTMLElement)!;
    const fin = vista.state.doc.length;
    act(() => vista.dispatch({ changes: { from: fin, insert: texto }, selection: { anchor: fin + texto.length } }));
  };
  const contenido = (titulo: string) => useVozedavStore.getState().notes.find((n) => n.title === titulo)!.content;

  it('"[[" in the raw editor links another page by its identity, which is written first; the link opens it', async () => {
    zona.archivos.set("origen.md", "---\ntitulo: Origen\n---\n\nVer");
    zona.archivos.set("destino.md", "---\ntitulo: Destino\n---\n\nhola");
    zona.archivos.set("otra.md", "---\ntitulo: Otra\n---\n\nnada");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("Origen");
    escribirEnCrudo(pagina, " [[");
    const dialogo = await screen.findByRole("dialog", { name: "Enlazar página" });
    // The page being edited is not offered.
    expect([...dialogo.querySelectorAll("[data-candidata]")].map((b) => b.textContent).sort()).toEqual(["DestinoSin espacio", "OtraSin espacio"]);
    fireEvent.change(within(dialogo).getByLabelText("Buscar una página…"), { target: { value: "zzz" } });
    expect(within(dialogo).getByText("No hay páginas que coincidan.")).toBeTruthy();
    fireEvent.change(within(dialogo).getByLabelText("Buscar una página…"), { target: { value: "DEST" } });
    fireEvent.click(within(dialogo).getByText("Destino"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Enlazar página" })).toBeNull());

    const idDestino = parseFrontMatter(zona.archivos.get("destino.md")!).frontmatter.id;
    expect(idDestino).toBeTruthy();
    expect(useVozedavStore.getState().notes.find((n) => n.title === "Destino")!.documentId).toBe(idDestino);
    expect(contenido("Origen")).toBe(`Ver [Destino](kav-note://${idDestino})`);
    const enlace = (await esperarEl('[data-pagina] [data-editor="visual"] a')) as HTMLAnchorElement;
    expect(enlace.textContent).toBe("Destino");

    fireEvent.click(enlace);
    await waitFor(() => expect(document.querySelector("[data-pagina]")?.getAttribute("data-pagina")).toBe(useVozedavStore.getState().notes.find((n) => n.title === "Destino")!.id));
    fireEvent.click(screen.getByLabelText("Relaciones"));
    const entrantes = await esperarEl("[data-entrantes]");
    fireEvent.click(within(entrantes).getByText("Origen"));
    await waitFor(() => expect(within(document.querySelector("[data-salientes]") as HTMLElement).getByText("Destino")).toBeTruthy());
    expect(within(document.querySelector("[data-entrantes]") as HTMLElement).getByText("Ninguna otra página la menciona todavía.")).toBeTruthy();
  });

  it("when the target's identity cannot be written, no link goes in and the picker stays with the error", async () => {
    zona.archivos.set("origen.md", "---\ntitulo: Origen\n---\n\nVer");
    zona.archivos.set("destino.md", "---\ntitulo: Destino\n---\n\nhola");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("Origen");
    fireEvent.click(within(pagina).getByLabelText("Enlazar página"));
    const dialogo = await screen.findByRole("dialog", { name: "Enlazar página" });
    zona.caida = true;
    fireEvent.click(within(dialogo).getByText("Destino"));
    await waitFor(() => expect(within(dialogo).getByRole("alert").textContent).toBe("No se pudo preparar la página de destino. No se insertó ningún enlace."));
    expect(contenido("Origen")).toBe("Ver");
    expect(screen.getByRole("dialog", { name: "Enlazar página" })).toBeTruthy();
  });

  it("the visual editor's link goes in as the page title, after a blank when typed after a word", async () => {
    zona.archivos.set("origen.md", "---\ntitulo: Origen\n---\n\nVer");
    zona.archivos.set("destino.md", "---\ntitulo: Destino\nid: doc-7\n---\n\nhola");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("Origen");
    const visual = (pagina.querySelector('[data-editor="visual"] .ProseMirror') as HTMLElement & { editor: { commands: { focus(p: string, o: { scrollIntoView: boolean }): void; insertContent(t: string): void } } }).editor;
    act(() => {
      visual.commands.focus("end", { scrollIntoView: false });
      visual.commands.insertContent(" [[");
    });
    let dialogo = await screen.findByRole("dialog", { name: "Enlazar página" });
    fireEvent.click(within(dialogo).getByText("Destino"));
    await waitFor(() => expect(contenido("Origen")).toBe("Ver [Destino](kav-note://doc-7)"));
    expect(zona.archivos.get("destino.md")).toContain("id: doc-7");

    // The picker's button, with the caret right after the link's text: a blank goes first.
    fireEvent.click(within(pagina).getByLabelText("Enlazar página"));
    dialogo = await screen.findByRole("dialog", { name: "Enlazar página" });
    fireEvent.click(within(dialogo).getByText("Destino"));
    await waitFor(() => expect(contenido("Origen")).toBe("Ver [Destino](kav-note://doc-7) [Destino](kav-note://doc-7)"));
  });

  it("relations show links that cannot be followed, missing or duplicated, without opening them", async () => {
    zona.archivos.set("a.md", "---\ntitulo: A\n---\n\n[Vieja](kav-note://nada) y [B](kav-note://dup) y [B otra vez](kav-note://dup)");
    zona.archivos.set("b1.md", "---\ntitulo: B uno\nid: dup\n---\n\nuno");
    zona.archivos.set("b2.md", "---\ntitulo: B dos\nid: dup\n---\n\ndos");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("A");
    fireEvent.click(within(pagina).getByLabelText("Relaciones"));
    const salientes = await esperarEl("[data-salientes]");
    const botones = [...salientes.querySelectorAll("button")];
    expect(botones.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["ViejaPágina no disponible", true],
      ["BIdentidad duplicada; no se puede abrir con seguridad", true],
    ]);
    expect(within(document.querySelector("[data-entrantes]") as HTMLElement).getByText("Ninguna otra página la menciona todavía.")).toBeTruthy();
  });
  it("tags: the page's field, the sidebar's tag filter and the page's context menu", async () => {
    zona.archivos.set("plan.md", "---\ntitulo: Plan\netiquetas: cliente\n---\n\nuno");
    zona.archivos.set("otra.md", "---\ntitulo: Otra\n---\n\ndos");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("Otra");
    const campo = within(pagina).getByLabelText("Añadir etiquetas…");
    fireEvent.change(campo, { target: { value: "#idea, Idea, plan" } });
    fireEvent.keyDown(campo, { key: "Enter" });
    expect(useVozedavStore.getState().notes.find((n) => n.title === "Otra")!.tags).toEqual(["idea", "plan"]);
    expect((campo as HTMLInputElement).value).toBe("");
    // Suggestions are the other pages' tags not on this page.
    expect([...document.querySelectorAll("datalist option")].map((o) => o.getAttribute("value"))).toEqual(["cliente"]);
    fireEvent.click(within(pagina).getByLabelText("Quitar etiqueta plan"));
    reloj.avanzar(450);
    await asentar();
    expect(parseFrontMatter(zona.archivos.get("otra.md")!).frontmatter.etiquetas).toBe("idea");

    // The sidebar's tag goes home with only that tag's pages.
    fireEvent.click(within(document.querySelector("[data-etiquetas-laterales]") as HTMLElement).getByText("#cliente"));
    await waitFor(() => expect(document.querySelector("[data-pagina]")).toBeNull());
    expect([...document.querySelectorAll("[data-tarjeta-nota]")].map((c) => c.querySelector("span")?.textContent)).toEqual(["Plan"]);
    fireEvent.click(document.querySelector("[data-filtro-etiqueta]") as HTMLElement);
    await waitFor(() => expect(document.querySelectorAll("[data-tarjeta-nota]")).toHaveLength(2));

    // Context menu of a page: tick a tag, pick a colour, add a new tag through the prompt.
    const abrirMenu = async () => {
      // A closed menu gives the focus back on the next task; a menu opened before that loses it.
      await act(() => new Promise((r) => setTimeout(r, 0)));
      fireEvent.contextMenu(screen.getByText("Plan", { selector: "[data-fila-pagina] span" }));
      return esperarEl("[data-menu-pagina]");
    };
    let menu = await abrirMenu();
    expect(within(menu).getByRole("menuitemcheckbox", { name: "#cliente" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(menu).getByRole("menuitemcheckbox", { name: "#idea" }));
    expect(useVozedavStore.getState().notes.find((n) => n.title === "Plan")!.tags).toEqual(["cliente", "idea"]);
    menu = await abrirMenu();
    fireEvent.click(within(menu).getByRole("menuitemradio", { name: "Azul" }));
    expect(useVozedavStore.getState().notes.find((n) => n.title === "Plan")!.color).toBe("blue");
    menu = await abrirMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Nueva etiqueta…" }));
    const dialogo = await screen.findByRole("dialog", { name: "Nueva etiqueta…" });
    fireEvent.change(within(dialogo).getByLabelText("Nombre de la etiqueta"), { target: { value: "a, b" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    expect(within(dialogo).getByRole("alert").textContent).toBe("Escribe una única etiqueta válida.");
    fireEvent.change(within(dialogo).getByLabelText("Nombre de la etiqueta"), { target: { value: "#Urgente" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Nueva etiqueta…" })).toBeNull());
    expect(useVozedavStore.getState().notes.find((n) => n.title === "Plan")!.tags).toEqual(["cliente", "idea", "Urgente"]);
    reloj.avanzar(450);
    await asentar();
    const fm = parseFrontMatter(zona.archivos.get("plan.md")!).frontmatter;
    expect([fm.etiquetas, fm.color]).toEqual(["cliente, idea, Urgente", "blue"]);
  });
  it.each([
    [null, "grid"],
    ["list", "list"],
    ["tabla", "grid"],
  ])("the stored layout %j shows the pages as %s, and a switch is stored at once", async (guardada, esperada) => {
    if (guardada) localStorage.setItem("kav_workspace_layout", guardada);
    else localStorage.removeItem("kav_workspace_layout");
    zona.archivos.set("plan.md", "---\ntitulo: Plan\n---\n\nuno");
    const { unmount } = render(<NotesPanel open onClose={() => {}} />);
    const lista = await esperarEl("[data-disposicion]");
    expect(lista.getAttribute("data-disposicion")).toBe(esperada);
    const otra = esperada === "grid" ? "Lista" : "Tarjetas";
    fireEvent.click(screen.getByLabelText(otra));
    expect(document.querySelector("[data-disposicion]")?.getAttribute("data-disposicion")).toBe(esperada === "grid" ? "list" : "grid");
    expect(localStorage.getItem("kav_workspace_layout")).toBe(esperada === "grid" ? "list" : "grid");
    unmount();
    localStorage.removeItem("kav_workspace_layout");
  });
  it("the formatting bar marks the selection and links a web address checked by the prompt", async () => {
    zona.archivos.set("origen.md", "---\ntitulo: Origen\n---\n\nVer");
    render(<NotesPanel open onClose={() => {}} />);
    const pagina = await abrirPagina("Origen");
    const visual = (pagina.querySelector('[data-editor="visual"] .ProseMirror') as HTMLElement & { editor: { commands: { selectAll(): void; focus(p: string, o: { scrollIntoView: boolean }): void } } }).editor;
    act(() => visual.commands.selectAll());
    const negrita = within(pagina).getByLabelText("Negrita (Ctrl+B)");
    fireEvent.click(negrita);
    await waitFor(() => expect(contenido("Origen")).toBe("**Ver**"));
    await waitFor(() => expect(negrita.getAttribute("aria-pressed")).toBe("true"));
    fireEvent.click(within(pagina).getByLabelText("Negrita (Ctrl+B)"));
    await waitFor(() => expect(contenido("Origen")).toBe("Ver"));

    act(() => visual.commands.focus("end", { scrollIntoView: false }));
    fireEvent.click(within(pagina).getByLabelText("Enlace"));
    const dialogo = await screen.findByRole("dialog", { name: "Enlace" });
    const campo = within(dialogo).getByLabelText("Dirección web");
    expect((campo as HTMLInputElement).value).toBe("https://");
    fireEvent.change(campo, { target: { value: "javascript:alert(1)" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    expect(within(dialogo).getByRole("alert").textContent).toBe("Introduce una dirección web válida.");
    fireEvent.change(campo, { target: { value: "https://ejemplo.es/" } });
    fireEvent.click(within(dialogo).getByText("Guardar"));
    await waitFor(() => expect(contenido("Origen")).toBe("Ver[Enlace](https://ejemplo.es/)"));
  });
  it("copies the page's Markdown, and says so when the clipboard refuses", async () => {
    zona.archivos.set("plan.md", "---\ntitulo: Plan\n---\n\n- [ ] uno");
    const escritos: string[] = [];
    let aceptar = true;
    const execOriginal = document.execCommand;
    onTestFinished(() => {
      document.execCommand = execOriginal;
      delete (navigator as { clipboard?: unknown }).clipboard;
    });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (x: string) => (aceptar ? void escritos.push(x) : Promise.reject(new Error("denegado"))) },
    });
    render(
      <ToastProvider>
        <NotesPanel open onClose={() => {}} />
      </ToastProvider>,
    );
    const pagina = await abrirPagina("Plan");
    fireEvent.click(within(pagina).getByLabelText("Copiar contenido"));
    await waitFor(() => expect(within(pagina).getByLabelText("Contenido copiado")).toBeTruthy());
    expect(escritos).toEqual(["- [ ] uno"]);
    await waitFor(() => expect(within(pagina).getByLabelText("Copiar contenido")).toBeTruthy(), { timeout: 10_000 });

    aceptar = false;
    document.execCommand = () => false;
    fireEvent.click(within(pagina).getByLabelText("Copiar contenido"));
    expect(await screen.findByText("No se pudo copiar el contenido")).toBeTruthy();
    expect(escritos).toHaveLength(1);
  });
});

describe("blank before an inserted page link", () => {
  it.each([
    [false, true, 3, "r", true],
    [false, true, 3, " ", false],
    [false, true, 0, "", false],
    [true, true, 3, "r", false],
    [false, false, 3, "r", false],
  ])("by [[ %s, empty selection %s, at %i after %j → %s", (porCorchetes, vacia, desde, anterior, esperado) => {
    expect(conBlancoDelante(porCorchetes, vacia, desde, anterior)).toBe(esperado);
  });
});
