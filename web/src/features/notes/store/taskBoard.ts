// The tasks, mirrored on the agent's kanban board: a change here is sent to the board, and a pull takes the
// board's tasks in.
import i18n from "../../../platform/i18n";
import { invocar_comando } from "../../../platform/ipc/client";
import { avisar } from "../../../ui/toast/ToastProvider";
import {
  aplicarTareaRemota,
  columnaDeEstado,
  nuevaTareaRemota,
  nuevoIdComentario,
  nuevoIdSubtarea,
  nuevoIdTarea,
  prioridadAEntero,
  ESTADO_DE_COLUMNA,
  type KanbanTaskIpc,
  type VozedavTask,
} from "../tasks";
import type { Ayudas } from "./changes";
import { ahoraIso, reloj } from "./clock";
import type { VozedavState } from "./model";

type AccionesTareas = Pick<
  VozedavState,
  | "createTask"
  | "updateTask"
  | "moveTask"
  | "deleteTask"
  | "addSubtask"
  | "toggleSubtask"
  | "deleteSubtask"
  | "addComment"
  | "syncTasksWithRemote"
>;

export function crearAccionesTareas({ set, get, cambiar }: Ayudas): AccionesTareas {
  const tarea = (id: string) => get().tasks.find((t) => t.id === id);
  const cambiarTarea = (id: string, fn: (t: VozedavTask) => VozedavTask) =>
    cambiar((s) => ({ tasks: s.tasks.map((t) => (t.id === id ? fn(t) : t)) }));
  const marcarTarea = (id: string, syncing: boolean, syncError?: boolean) =>
    set((s) => ({
      tasks: s.tasks.map((t) => (t.id === id ? { ...t, syncing, ...(syncError === undefined ? {} : { syncError }) } : t)),
    }));
  const fusionar = (id: string, remota: KanbanTaskIpc) =>
    cambiarTarea(id, (t) => ({ ...aplicarTareaRemota(t, remota), syncing: false, syncError: false }));

  async function crearEnTablero(id: string) {
    const t = tarea(id);
    if (!t) return;
    marcarTarea(id, true);
    try {
      const r = await invocar_comando<KanbanTaskIpc>("create_kanban_task", {
        title: t.title,
        body: t.description || null,
        priority: prioridadAEntero(t.priority),
      });
      const ahora = tarea(id);
      if (!ahora) return;
      const delTablero = columnaDeEstado(r.status) ?? ahora.columnId;
      if (delTablero === ahora.columnId) {
        fusionar(id, r);
        return;
      }
      // The board files every new task in its first column. The column the user chose, when the
      // task was made or by a move made while the create was on its way, is sent as a move
      // instead of being undone by the answer.
      cambiarTarea(id, (x) => ({ ...aplicarTareaRemota(x, r), columnId: x.columnId, syncError: false }));
      void moverEnTablero(id, { columnId: delTablero, nativeStatus: r.status });
    } catch {
      if (tarea(id)) marcarTarea(id, false, true);
    }
  }

  async function actualizarEnTablero(id: string) {
    const t = tarea(id);
    if (!t?.remoteId) return;
    marcarTarea(id, true);
    try {
      const r = await invocar_comando<KanbanTaskIpc>("update_kanban_task", {
        id: t.remoteId,
        title: t.title,
        body: t.description || null,
        priority: prioridadAEntero(t.priority),
      });
      if (tarea(id)) fusionar(id, r);
    } catch {
      if (tarea(id)) marcarTarea(id, false, true);
    }
  }

  async function moverEnTablero(id: string, antes: Pick<VozedavTask, "columnId" | "nativeStatus">) {
    const t = tarea(id);
    if (!t?.remoteId) return;
    marcarTarea(id, true);
    try {
      const r = await invocar_comando<KanbanTaskIpc>("move_kanban_task", {
        id: t.remoteId,
        status: ESTADO_DE_COLUMNA[t.columnId],
      });
      if (tarea(id)) fusionar(id, r);
    } catch {
      const x = tarea(id);
      if (!x) return;
      cambiarTarea(id, (y) => ({ ...y, ...antes, syncing: false, syncError: true }));
      // The card goes back where the board has it; without a word the user would see it jump.
      avisar({ variant: "error", title: i18n.t("vozedav:workspace.operationError"), description: x.title });
    }
  }

  let tirandoTareas = false;

  return {
    createTask(fields) {
      const t: VozedavTask = {
        id: nuevoIdTarea(reloj.ahora()),
        title: fields.title,
        description: fields.description,
        columnId: fields.columnId,
        priority: fields.priority,
        ...(fields.dueDate ? { dueDate: fields.dueDate } : {}),
        aiAssigned: fields.aiAssigned,
        tags: fields.tags,
        subtasks: [],
        comments: [],
        createdAt: ahoraIso(),
        remoteId: null,
        nativeStatus: null,
        syncing: false,
        syncError: false,
      };
      cambiar((s) => ({ tasks: [t, ...s.tasks] }));
      void crearEnTablero(t.id);
      return t;
    },

    updateTask(id, patch) {
      const antes = tarea(id);
      if (!antes) return;
      cambiarTarea(id, (t) => {
        const x = { ...t, ...patch, id: t.id };
        if ("dueDate" in patch && !patch.dueDate) delete x.dueDate;
        return x;
      });
      if (patch.columnId !== undefined && patch.columnId !== antes.columnId) void moverEnTablero(id, antes);
      if ("title" in patch || "description" in patch || "priority" in patch) void actualizarEnTablero(id);
    },

    moveTask(id, columnId) {
      const antes = tarea(id);
      if (!antes) return;
      cambiarTarea(id, (t) => ({ ...t, columnId }));
      void moverEnTablero(id, antes);
    },

    deleteTask(id) {
      const t = tarea(id);
      if (!t) return;
      cambiar((s) => ({ tasks: s.tasks.filter((x) => x.id !== id) }));
      if (t.remoteId) invocar_comando("delete_kanban_task", { id: t.remoteId }).catch(() => {});
    },

    addSubtask(id, title) {
      const titulo = title.trim();
      if (!titulo || !tarea(id)) return;
      cambiarTarea(id, (t) => ({
        ...t,
        subtasks: [...t.subtasks, { id: nuevoIdSubtarea(reloj.ahora()), title: titulo, completed: false }],
      }));
    },
    toggleSubtask: (id, sub) =>
      cambiarTarea(id, (t) => ({ ...t, subtasks: t.subtasks.map((s) => (s.id === sub ? { ...s, completed: !s.completed } : s)) })),
    deleteSubtask: (id, sub) => cambiarTarea(id, (t) => ({ ...t, subtasks: t.subtasks.filter((s) => s.id !== sub) })),
    addComment(id, text, author = "Tú") {
      const contenido = text.trim();
      if (!contenido || !tarea(id)) return;
      cambiarTarea(id, (t) => ({
        ...t,
        comments: [...t.comments, { id: nuevoIdComentario(reloj.ahora()), author, content: contenido, createdAt: ahoraIso() }],
      }));
    },

    async syncTasksWithRemote() {
      if (tirandoTareas) return;
      tirandoTareas = true;
      set({ tasksSyncing: true });
      try {
        const lista = await invocar_comando<KanbanTaskIpc[]>("list_kanban_tasks");
        const porId = new Map(lista.map((r) => [r.id, r]));
        const conocidos = new Set(get().tasks.map((t) => t.remoteId).filter(Boolean));
        const nuevas = lista.filter((r) => !conocidos.has(r.id)).map((r) => nuevaTareaRemota(r, ahoraIso()));
        cambiar((s) => ({
          tasks: [
            ...nuevas,
            ...s.tasks.map((t) => {
              const r = t.remoteId ? porId.get(t.remoteId) : undefined;
              return r ? aplicarTareaRemota(t, r) : t;
            }),
          ],
        }));
        for (const t of get().tasks) {
          if (!t.remoteId && !t.syncing) void crearEnTablero(t.id);
        }
      } catch {
        /* the board keeps what it had */
      } finally {
        tirandoTareas = false;
        set({ tasksSyncing: false });
      }
    },
  };
}
