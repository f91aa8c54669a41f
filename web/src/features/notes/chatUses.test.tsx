import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { resolverCitas, MarkdownMessage } from "../chat";
import i18n from "../../platform/i18n";
import { EVENTOS_PAGINA } from "../../platform/pageEvents";
import { noteLinkMarkdown } from "./notes";
import { prepararVozedav } from "./panelTestSetup";
import { useVozedavStore } from "./useVozedavStore";
import { candidatosDelEspacio, crearTareaDesdeMensaje, fuenteDeCitasVozedav, guardarEnNotas } from "./chatUses";

const s = () => useVozedavStore.getState();
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
prepararVozedav({ tenant: "g1:ana" });

describe("message actions", () => {
  it.each([
    ["## **Resumen** de ventas\n\ncifras", "Resumen** de ventas", "Resumen** de ventas"],
    ["- " + "x".repeat(80), "x".repeat(45), "x".repeat(50)],
    ["\nsegunda línea", "Nota desde Kav·", "Tarea desde Kav·"],
  ])("%j gives the page %j and the task %j", (texto, pagina, tarea) => {
    const n = guardarEnNotas(texto);
    expect(n).toMatchObject({ title: pagina, content: texto, folderId: null });
    expect(s().activeNoteId).toBe(n.id);
    const t = crearTareaDesdeMensaje(texto);
    expect(t).toMatchObject({ title: tarea, columnId: "todo", priority: "medium", aiAssigned: true, tags: ["chat", "kav"] });
    expect(t.description).toBe(texto.slice(0, 300));
  });
});

describe("citations and mentions", () => {
  it("the chat resolves links to pages, spaces and tasks, remote ids included", () => {
    const f = s().createFolder("Clientes");
    const n = s().createNote("Ficha ACME", f.id, "contacto: ana@acme.test");
    useVozedavStore.setState((st) => ({
      tasks: [{ ...crearTareaDesdeMensaje("Llamar a ACME"), id: "remote:k-7" }, ...st.tasks.slice(1)],
    }));
    const items = candidatosDelEspacio(s().notes, s().folders, s().tasks, (k, o) => i18n.t(`chat:${k}`, o));
    expect(items.map((i) => [i.type, i.title, i.detail])).toEqual([
      ["note", "Ficha ACME", "En: Clientes"],
      ["folder", "Clientes", "Carpeta de notas"],
      ["task", "Llamar a ACME", "Tarea: todo"],
    ]);
    const texto = items.map((i) => `[x](vozedav://${i.type}/${i.id.replace(/^(note|task|folder)-/, "")})`).join(" ");
    const citas = resolverCitas(texto, fuenteDeCitasVozedav);
    expect(citas.notas.map((x) => x.contenido)).toEqual([n.content]);
    expect(citas.carpetas[0].notas.map((x) => x.titulo)).toEqual(["Ficha ACME"]);
    expect(citas.tareas.map((x) => x.titulo)).toEqual(["Llamar a ACME"]);
  });

  it("a page link in a reply opens its page only when exactly one page has that identity", () => {
    const a = s().createNote("Plan", null, "");
    const b = s().createNote("Copia", null, "");
    const abrir = vi.fn();
    window.addEventListener(EVENTOS_PAGINA.abrirNotas, abrir);
    render(<MarkdownMessage content={`Mira ${noteLinkMarkdown("Plan", a.documentId)} y ${noteLinkMarkdown("Nada", "no-existe")}`} sessionId={null} />);
    const bueno = screen.getByText("Plan").closest("button")!;
    fireEvent.click(bueno);
    expect((abrir.mock.calls[0][0] as CustomEvent).detail).toEqual({ nota: a.id });
    expect(screen.getByText("Nada", { exact: false }).closest("button")?.disabled).toBe(true);

    useVozedavStore.setState((st) => ({ notes: st.notes.map((n) => (n.id === b.id ? { ...n, documentId: a.documentId } : n)) }));
    render(<MarkdownMessage content={noteLinkMarkdown("Doble", a.documentId)} sessionId={null} />);
    const doble = screen.getByText("Doble", { exact: false }).closest("button")!;
    expect(doble.disabled).toBe(true);
    expect(doble.getAttribute("title")).toBe("Identidad duplicada; no se puede abrir con seguridad");
    window.removeEventListener(EVENTOS_PAGINA.abrirNotas, abrir);
  });
});
