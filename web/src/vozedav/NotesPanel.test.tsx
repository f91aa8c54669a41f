import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { useAuthStore } from "../stores/auth";
import { parseFrontMatter } from "./notas";
import NotesPanel from "./NotesPanel";
import { reiniciarVozedav, usarRelojVozedav, useVozedavStore } from "./useVozedavStore";
import { asentar, RelojFalso, ZonaFalsa } from "./zonaFalsa";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});

let zona: ZonaFalsa;
let reloj: RelojFalso;
beforeEach(() => {
  reiniciarVozedav();
  reloj = new RelojFalso();
  usarRelojVozedav(reloj);
  zona = new ZonaFalsa();
  zona.instalar();
  useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
});
afterEach(() => {
  reiniciarVozedav();
  usarRelojVozedav(null);
});

describe("notes panel", () => {
  it("shows the agent's pages, opens one in both editors and writes the edited title", async () => {
    zona.carpetas.add("Proyectos");
    zona.archivos.set("Proyectos/plan.md", "---\ntitulo: Plan de lanzamiento\n---\n\n- [ ] preparar demo\n\n~~viejo~~ nuevo");
    render(<NotesPanel open onClose={() => {}} />);
    const fila = await screen.findByText("Plan de lanzamiento", { selector: "[data-fila-pagina] span" });
    expect(screen.getByText("Proyectos")).toBeTruthy();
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
});
