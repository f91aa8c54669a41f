import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import i18n from "../../platform/i18n";
import KanbanPanel from "./KanbanPanel";
import { reiniciarVozedav, useVozedavStore } from "./useVozedavStore";
import { ZonaFalsa } from "./fakeExchangeArea";

configure({ asyncUtilTimeout: 10_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});

let zona: ZonaFalsa;
let puente: ReturnType<ZonaFalsa["instalar"]>;
beforeEach(() => {
  reiniciarVozedav();
  zona = new ZonaFalsa();
  zona.tablero = [
    { id: "k-1", title: "Preparar demo", body: "para el cliente", status: "todo", priority: 2, assignee: null, created_at: 1765900000, completed_at: null, comment_count: null },
    { id: "k-2", title: "Resumir correos", body: null, status: "running", priority: 1, assignee: "agent", created_at: 1765900100, completed_at: null, comment_count: null },
    { id: "k-3", title: "Boletín", body: null, status: "done", priority: 0, assignee: null, created_at: 1765900200, completed_at: 1, comment_count: null },
  ];
  puente = zona.instalar();
});
afterEach(() => reiniciarVozedav());

const columna = (id: string) => document.querySelector(`[data-columna="${id}"]`) as HTMLElement;
const tarjeta = (titulo: string) => screen.getByText(titulo).closest("[data-tarea]") as HTMLElement;

describe("kanban panel", () => {
  it("shows the agent's board in four columns with its marks and moves cards one column at a time", async () => {
    render(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Preparar demo");
    expect(within(columna("todo")).getByText("Preparar demo")).toBeTruthy();
    expect(within(columna("in_progress")).getByText("En ejecución")).toBeTruthy();
    expect(within(columna("review")).getByText("Sin tareas en esta columna")).toBeTruthy();
    expect(within(columna("done")).getByText("Boletín")).toBeTruthy();

    // First column: forward only; last: back only.
    expect(within(tarjeta("Preparar demo")).queryByLabelText(/^Mover a /)?.getAttribute("aria-label")).toBe("Mover a En Progreso");
    expect(within(tarjeta("Boletín")).getAllByLabelText(/^Mover a /).map((b) => b.getAttribute("aria-label"))).toEqual(["Mover a En Revisión"]);

    fireEvent.click(within(tarjeta("Preparar demo")).getByLabelText("Mover a En Progreso"));
    await waitFor(() => expect(within(columna("in_progress")).queryByText("Preparar demo")).toBeTruthy());
    expect(puente.de("move_kanban_task").at(-1)?.args).toEqual({ id: "k-1", status: "ready" });
    expect(screen.queryByRole("dialog", { name: "Detalles de la Tarea" })).toBeNull();
  });

  it("a refused move puts the card back with the sync mark", async () => {
    render(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Preparar demo");
    zona.fallarUnaVez.push("move_kanban_task");
    fireEvent.click(within(tarjeta("Preparar demo")).getByLabelText("Mover a En Progreso"));
    await waitFor(() => expect(tarjeta("Preparar demo").querySelector("[data-error-sync]")).toBeTruthy());
    expect(within(columna("todo")).getByText("Preparar demo")).toBeTruthy();
    expect(tarjeta("Preparar demo").querySelector("[data-error-sync]")?.getAttribute("title")).toBe("No se pudo sincronizar con el Kanban");
  });

  it("quick add: a blank title only closes the box; a title creates the task in that column", async () => {
    render(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Preparar demo");
    const abrirAlta = () => fireEvent.click(within(columna("review")).getByLabelText("Nueva Tarea"));
    abrirAlta();
    const campo = () => within(columna("review")).queryByPlaceholderText("Título de la tarea...");
    fireEvent.keyDown(campo()!, { key: "Enter" });
    expect(campo()).toBeNull();
    expect(useVozedavStore.getState().tasks).toHaveLength(3);

    abrirAlta();
    fireEvent.change(campo()!, { target: { value: "  Revisar contrato  " } });
    fireEvent.keyDown(campo()!, { key: "Enter" });
    await waitFor(() => expect(within(columna("review")).getByText("Revisar contrato")).toBeTruthy());
    await waitFor(() => expect(puente.de("create_kanban_task")).toHaveLength(1));
    expect(puente.de("create_kanban_task")[0].args).toMatchObject({ title: "Revisar contrato", priority: 1 });
  });

  it("the search filters on title, description and tags; the drawer edits and deletes", async () => {
    render(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Preparar demo");
    fireEvent.change(screen.getByLabelText("Buscar en todas las notas y tareas..."), { target: { value: "CLIENTE" } });
    await waitFor(() => expect(screen.queryByText("Resumir correos")).toBeNull());
    expect(screen.getByText("Preparar demo")).toBeTruthy();
    act(() => useVozedavStore.getState().setSearchQuery(""));

    fireEvent.click(screen.getByText("Resumir correos"));
    const cajon = await screen.findByRole("dialog", { name: "Detalles de la Tarea" });
    const campo = within(cajon).getByPlaceholderText("Añadir sub-tarea...");
    fireEvent.change(campo, { target: { value: "leer bandeja" } });
    fireEvent.submit(campo.closest("form")!);
    await waitFor(() => expect(within(tarjeta("Resumir correos")).getByText("0/1")).toBeTruthy());
    fireEvent.click(within(cajon).getByText("Eliminar tarea"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Detalles de la Tarea" })).toBeNull());
    await waitFor(() => expect(screen.queryByText("Resumir correos")).toBeNull());
    await waitFor(() => expect(puente.de("delete_kanban_task")[0]?.args).toEqual({ id: "k-2" }));
  });

  it("a card opens by keyboard; its drawer takes the focus on the title and gives it back to the card", async () => {
    // jsdom lays nothing out; the focus trap only takes controls that are drawn.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    onTestFinished(() => rects.mockRestore());
    render(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Resumir correos");
    const card = tarjeta("Resumir correos");
    card.focus();
    expect(document.activeElement).toBe(card);
    fireEvent.keyDown(card, { key: "Enter" });
    const cajon = await screen.findByRole("dialog", { name: "Detalles de la Tarea" });
    await waitFor(() => expect(document.activeElement).toBe(within(cajon).getByDisplayValue("Resumir correos")));
    fireEvent.click(within(cajon).getByRole("button", { name: "Cerrar" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Detalles de la Tarea" })).toBeNull());
    expect(document.activeElement).toBe(tarjeta("Resumir correos"));
  });

  it("a drawer left open when the board closed is gone when it opens again", async () => {
    const { rerender } = render(<KanbanPanel open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("Resumir correos"));
    await screen.findByRole("dialog", { name: "Detalles de la Tarea" });
    rerender(<KanbanPanel open={false} onClose={() => {}} />);
    rerender(<KanbanPanel open onClose={() => {}} />);
    await screen.findByText("Resumir correos");
    expect(screen.queryByRole("dialog", { name: "Detalles de la Tarea" })).toBeNull();
  });
});
