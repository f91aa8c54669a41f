// Tasks of the workspace and how they map onto the agent's kanban board. The board knows
// title, body, status and priority; sub-tasks, comments, tags, due date and the AI mark
// stay on this side.
import { aleatorio36 } from "./notes";

export const COLUMNAS = ["todo", "in_progress", "review", "done"] as const;
export type ColumnaId = (typeof COLUMNAS)[number];
export const PRIORIDADES = ["low", "medium", "high", "urgent"] as const;
export type Prioridad = (typeof PRIORIDADES)[number];

export interface Subtarea {
  id: string;
  title: string;
  completed: boolean;
}
export interface Comentario {
  id: string;
  author: string;
  content: string;
  createdAt: string;
}

export interface VozedavTask {
  id: string;
  title: string;
  description: string;
  columnId: ColumnaId;
  priority: Prioridad;
  dueDate?: string;
  aiAssigned: boolean;
  tags: string[];
  subtasks: Subtarea[];
  comments: Comentario[];
  createdAt: string;
  remoteId: string | null;
  nativeStatus: string | null;
  syncing: boolean;
  syncError: boolean;
}

/** A task as the kanban commands answer it. */
export interface KanbanTaskIpc {
  id: string;
  title: string;
  body: string | null;
  status: string;
  priority: number;
  assignee: string | null;
  created_at: number | null;
  completed_at: number | null;
  comment_count: number | null;
}

export const nuevoIdTarea = (ahora = Date.now()) => `t-${ahora}-${aleatorio36(4)}`;
export const nuevoIdSubtarea = (ahora = Date.now()) => `st-${ahora}-${aleatorio36(3)}`;
export const nuevoIdComentario = (ahora = Date.now()) => `c-${ahora}-${aleatorio36(3)}`;

const COLUMNA_DE_ESTADO: Record<string, ColumnaId> = {
  triage: "todo",
  todo: "todo",
  scheduled: "todo",
  ready: "in_progress",
  running: "in_progress",
  blocked: "in_progress",
  review: "review",
  done: "done",
};
export const columnaDeEstado = (status: string): ColumnaId | undefined =>
  Object.prototype.hasOwnProperty.call(COLUMNA_DE_ESTADO, status) ? COLUMNA_DE_ESTADO[status] : undefined;

// "running" is never sent: the agent sets it itself.
export const ESTADO_DE_COLUMNA: Record<ColumnaId, string> = {
  todo: "todo",
  in_progress: "ready",
  review: "review",
  done: "done",
};

export function prioridadDeEntero(p: number): Prioridad {
  if (p <= 0) return "low";
  if (p === 1) return "medium";
  if (p === 2) return "high";
  return "urgent";
}
export const prioridadAEntero = (p: Prioridad): number => PRIORIDADES.indexOf(p) < 0 ? 1 : PRIORIDADES.indexOf(p);

export function aplicarTareaRemota(t: VozedavTask, r: KanbanTaskIpc): VozedavTask {
  return {
    ...t,
    remoteId: r.id,
    nativeStatus: r.status,
    columnId: columnaDeEstado(r.status) ?? t.columnId,
    title: r.title,
    description: r.body ?? t.description,
    priority: prioridadDeEntero(r.priority),
  };
}

export function nuevaTareaRemota(r: KanbanTaskIpc, ahora: string): VozedavTask {
  return {
    id: `remote:${r.id}`,
    title: r.title,
    description: r.body ?? "",
    columnId: columnaDeEstado(r.status) ?? "todo",
    priority: prioridadDeEntero(r.priority),
    aiAssigned: false,
    tags: [],
    subtasks: [],
    comments: [],
    createdAt: typeof r.created_at === "number" ? new Date(r.created_at * 1000).toISOString() : ahora,
    remoteId: r.id,
    nativeStatus: r.status,
    syncing: false,
    syncError: false,
  };
}

const esColumna = (c: unknown): c is ColumnaId => typeof c === "string" && (COLUMNAS as readonly string[]).includes(c);
const esPrioridad = (p: unknown): p is Prioridad => typeof p === "string" && (PRIORIDADES as readonly string[]).includes(p);
const textos = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** A cached task made whole. */
export function normalizarTarea(raw: unknown): VozedavTask | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || !r.id) return null;
  const lista = <T>(v: unknown, ok: (x: Record<string, unknown>) => T | null) =>
    Array.isArray(v) ? v.map((x) => (typeof x === "object" && x !== null ? ok(x as Record<string, unknown>) : null)).filter((x): x is T => x !== null) : [];
  return {
    id: r.id,
    title: typeof r.title === "string" ? r.title : "",
    description: typeof r.description === "string" ? r.description : "",
    columnId: esColumna(r.columnId) ? r.columnId : "todo",
    priority: esPrioridad(r.priority) ? r.priority : "medium",
    ...(typeof r.dueDate === "string" && r.dueDate ? { dueDate: r.dueDate } : {}),
    aiAssigned: r.aiAssigned === true,
    tags: textos(r.tags),
    subtasks: lista(r.subtasks, (s) =>
      typeof s.id === "string" ? { id: s.id, title: String(s.title ?? ""), completed: s.completed === true } : null,
    ),
    comments: lista(r.comments, (c) =>
      typeof c.id === "string"
        ? { id: c.id, author: String(c.author ?? ""), content: String(c.content ?? ""), createdAt: String(c.createdAt ?? "") }
        : null,
    ),
    createdAt: typeof r.createdAt === "string" ? r.createdAt : new Date().toISOString(),
    remoteId: typeof r.remoteId === "string" ? r.remoteId : null,
    nativeStatus: typeof r.nativeStatus === "string" ? r.nativeStatus : null,
    syncing: false,
    syncError: r.syncError === true,
  };
}
