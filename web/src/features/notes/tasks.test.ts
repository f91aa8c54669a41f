import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { aplicarTareaRemota, columnaDeEstado, nuevaTareaRemota, prioridadAEntero, prioridadDeEntero, type KanbanTaskIpc } from "./tasks";
import { reiniciarVozedav, usarRelojVozedav, useVozedavStore } from "./useVozedavStore";
import { asentar, RelojFalso, ZonaFalsa } from "./fakeExchangeArea";

const s = () => useVozedavStore.getState();
const tarea = (id: string) => s().tasks.find((t) => t.id === id)!;
const remota = (c: Partial<KanbanTaskIpc>): KanbanTaskIpc => ({
  id: "k-9",
  title: "Del agente",
  body: null,
  status: "todo",
  priority: 1,
  assignee: null,
  created_at: null,
  completed_at: null,
  comment_count: null,
  ...c,
});
const campos = { title: "Escribir informe", description: "", columnId: "todo" as const, priority: "medium" as const, aiAssigned: false, tags: [] };

let zona: ZonaFalsa;
let puente: ReturnType<ZonaFalsa["instalar"]>;

beforeEach(() => {
  reiniciarVozedav();
  usarRelojVozedav(new RelojFalso());
  zona = new ZonaFalsa();
  puente = zona.instalar();
});
afterEach(() => {
  reiniciarVozedav();
  usarRelojVozedav(null);
});

describe("board mapping", () => {
  it.each([
    ["triage", "todo"],
    ["scheduled", "todo"],
    ["ready", "in_progress"],
    ["running", "in_progress"],
    ["blocked", "in_progress"],
    ["review", "review"],
    ["done", "done"],
    ["archivada", undefined],
    ["toString", undefined],
  ])("status %s → column %s", (estado, columna) => expect(columnaDeEstado(estado)).toBe(columna));

  it.each([
    [-3, "low"],
    [0, "low"],
    [1, "medium"],
    [2, "high"],
    [7, "urgent"],
  ])("priority %i reads as %s", (n, p) => expect(prioridadDeEntero(n)).toBe(p));

  it("priorities go back as 0..3; an unknown status keeps the column; a missing body keeps the description", () => {
    expect(["low", "medium", "high", "urgent"].map((p) => prioridadAEntero(p as never))).toEqual([0, 1, 2, 3]);
    const local = nuevaTareaRemota(remota({ status: "review", body: "antes" }), "2026-01-01T00:00:00.000Z");
    expect(aplicarTareaRemota(local, remota({ status: "archivada", body: null }))).toMatchObject({
      columnId: "review",
      nativeStatus: "archivada",
      description: "antes",
    });
    expect(nuevaTareaRemota(remota({ status: "archivada", created_at: 1765900000 }), "x")).toMatchObject({
      id: "remote:k-9",
      columnId: "todo",
      createdAt: "2025-12-16T15:46:40.000Z",
    });
  });
});

describe("tasks against the board", () => {
  it("a new task reaches the board and takes its id", async () => {
    const t = s().createTask({ ...campos, priority: "urgent" });
    expect(s().tasks[0].id).toBe(t.id);
    await asentar();
    expect(puente.de("create_kanban_task")[0].args).toEqual({ title: "Escribir informe", body: null, priority: 3 });
    expect(tarea(t.id)).toMatchObject({ remoteId: "k-1", nativeStatus: "todo", syncing: false, syncError: false });
  });

  it("a task made while the agent is unreachable is marked, then created by the first good pull", async () => {
    zona.caida = true;
    const t = s().createTask(campos);
    await asentar();
    expect(tarea(t.id)).toMatchObject({ syncError: true, remoteId: null });
    await s().syncTasksWithRemote();
    expect(tarea(t.id).syncError).toBe(true);
    zona.caida = false;
    await s().syncTasksWithRemote();
    await asentar();
    expect(tarea(t.id)).toMatchObject({ syncError: false, remoteId: "k-1" });
    expect(zona.tablero).toHaveLength(1);
  });

  it("moving to in progress sends 'ready'; a refused move puts the card back", async () => {
    const t = s().createTask(campos);
    await asentar();
    s().moveTask(t.id, "in_progress");
    await asentar();
    expect(puente.de("move_kanban_task").at(-1)?.args).toEqual({ id: "k-1", status: "ready" });
    expect(tarea(t.id)).toMatchObject({ columnId: "in_progress", nativeStatus: "ready" });

    zona.fallarUnaVez.push("move_kanban_task");
    s().moveTask(t.id, "done");
    expect(tarea(t.id).columnId).toBe("done");
    await asentar();
    expect(tarea(t.id)).toMatchObject({ columnId: "in_progress", nativeStatus: "ready", syncError: true });
  });

  it.each(["in_progress", "review", "done"] as const)(
    "a task made in %s keeps its column when the board files it under todo, and the move is sent",
    async (columna) => {
      const t = s().createTask({ ...campos, columnId: columna });
      await asentar();
      expect(puente.de("move_kanban_task").map((l) => l.args)).toEqual([{ id: "k-1", status: { in_progress: "ready", review: "review", done: "done" }[columna] }]);
      expect(tarea(t.id)).toMatchObject({ columnId: columna, remoteId: "k-1", syncing: false, syncError: false });
      expect(zona.tablero[0].status).not.toBe("todo");
    },
  );

  it("a move made while the create is on its way is sent once the board answers, and is not undone", async () => {
    const retenida = zona.retenerSiguiente("create_kanban_task");
    const t = s().createTask(campos);
    await retenida.llegada;
    s().moveTask(t.id, "in_progress");
    await asentar();
    expect(puente.de("move_kanban_task")).toHaveLength(0);
    expect(tarea(t.id).columnId).toBe("in_progress");
    retenida.liberar();
    await asentar();
    expect(puente.de("move_kanban_task").map((l) => l.args)).toEqual([{ id: "k-1", status: "ready" }]);
    expect(tarea(t.id)).toMatchObject({ columnId: "in_progress", nativeStatus: "ready", syncError: false });
  });

  it("a task created in todo sends no move; a refused follow-up move leaves the card where the board has it, marked", async () => {
    s().createTask(campos);
    await asentar();
    expect(puente.de("move_kanban_task")).toHaveLength(0);

    zona.fallarUnaVez.push("move_kanban_task");
    const t = s().createTask({ ...campos, title: "Otra", columnId: "review" });
    await asentar();
    expect(puente.de("move_kanban_task")).toHaveLength(1);
    expect(tarea(t.id)).toMatchObject({ columnId: "todo", nativeStatus: "todo", remoteId: "k-2", syncError: true });
  });

  it("the pull adds the agent's tasks first, merges known ones and keeps local-only fields", async () => {
    const t = s().createTask({ ...campos, tags: ["cliente"] });
    await asentar();
    s().addSubtask(t.id, "  paso 1 ");
    s().addSubtask(t.id, "   ");
    s().addComment(t.id, "hecho a medias");
    zona.tablero[0].status = "blocked";
    zona.tablero[0].title = "Renombrada por el agente";
    zona.tablero.push(remota({ id: "k-50", status: "running", priority: 2, body: "cuerpo" }));
    await s().syncTasksWithRemote();
    expect(s().tasks.map((x) => x.id)).toEqual(["remote:k-50", t.id]);
    expect(tarea("remote:k-50")).toMatchObject({ columnId: "in_progress", nativeStatus: "running", priority: "high", description: "cuerpo" });
    expect(tarea(t.id)).toMatchObject({ columnId: "in_progress", nativeStatus: "blocked", title: "Renombrada por el agente", tags: ["cliente"] });
    expect(tarea(t.id).subtasks.map((x) => x.title)).toEqual(["paso 1"]);
    expect(tarea(t.id).comments[0]).toMatchObject({ author: "Tú", content: "hecho a medias" });

    // Gone from the board: the local copy stays.
    zona.tablero = [];
    await s().syncTasksWithRemote();
    expect(s().tasks).toHaveLength(2);
    const cache = JSON.parse(localStorage.getItem("kav_vozedav_tasks_v2")!);
    expect(cache.tasks).toHaveLength(2);
  });

  it("the old cache key is read when the new one is missing", () => {
    localStorage.setItem("kav_vozedav_vault_v1", JSON.stringify({ tasks: [{ id: "t-1", title: "Vieja", columnId: "raro" }, "x"] }));
    reiniciarVozedav();
    expect(s().tasks).toHaveLength(1);
    expect(tarea("t-1")).toMatchObject({ columnId: "todo", priority: "medium", remoteId: null, syncing: false });
  });
});
