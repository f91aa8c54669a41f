// The team's task board, shared with the agent: four columns, quick creation, moves one
// column at a time and a drawer with the task's details. The tasks and their sync belong
// to the workspace store; this is the board on top of it.
import { motion } from "motion/react";
import { ChevronLeft, ChevronRight, KanbanSquare, Loader2, Plus, Search, ShieldAlert, Sparkles, Tag, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../../ui/shared/FloatingPanel";
import { useFocusTrap } from "../../ui/shared/focusTrap";
import { useEnPilaSuperpuesta } from "../../ui/shared/overlayStack";
import { cn } from "../../platform/cn";
import { sonidos } from "../../platform/sonidos";
import { COLUMNAS, PRIORIDADES, type ColumnaId, type Prioridad, type VozedavTask } from "./tasks";
import { useVozedavStore } from "./useVozedavStore";

export const INTERVALO_TABLERO_MS = 15_000;

const PUNTO: Record<ColumnaId, string> = {
  todo: "bg-zinc-400",
  in_progress: "bg-blue-500",
  review: "bg-purple-500",
  done: "bg-emerald-500",
};
const COLOR_PRIORIDAD: Record<Prioridad, string> = {
  low: "text-muted-foreground",
  medium: "text-blue-700 dark:text-blue-400",
  high: "text-amber-800 dark:text-amber-400",
  urgent: "text-rose-700 dark:text-rose-400",
};

export function filtrarTareas(tareas: VozedavTask[], busqueda: string): VozedavTask[] {
  const q = busqueda.trim().toLowerCase();
  if (!q) return tareas;
  return tareas.filter(
    (t) => t.title.toLowerCase().includes(q) || t.description.toLowerCase().includes(q) || t.tags.some((x) => x.toLowerCase().includes(q)),
  );
}

const nuevaEn = (columnId: ColumnaId, title: string) => ({
  title,
  description: "",
  columnId,
  priority: "medium" as const,
  aiAssigned: false,
  tags: [],
});

export default function KanbanPanel({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation("vozedav");
  const tasks = useVozedavStore((s) => s.tasks);
  const syncing = useVozedavStore((s) => s.tasksSyncing);
  const searchQuery = useVozedavStore((s) => s.searchQuery);
  const { setSearchQuery, createTask, moveTask, deleteTask, syncTasksWithRemote } = useVozedavStore.getState();
  const [abierta, setAbierta] = useState<string | null>(null);
  const [anadiendo, setAnadiendo] = useState<ColumnaId | null>(null);
  const [texto, setTexto] = useState("");

  // The board stays mounted while closed: it opens again on the columns, not on the drawer or
  // the quick-add box left open last time.
  useEffect(() => {
    if (open) return;
    setAbierta(null);
    setAnadiendo(null);
    setTexto("");
  }, [open]);

  useEffect(() => {
    if (!open) return;
    void syncTasksWithRemote();
    const id = setInterval(() => void syncTasksWithRemote(), INTERVALO_TABLERO_MS);
    return () => clearInterval(id);
  }, [open, syncTasksWithRemote]);

  const visibles = useMemo(() => filtrarTareas(tasks, searchQuery), [tasks, searchQuery]);
  const columnaTxt = (c: ColumnaId) => t(`board.columns.${c}`);

  const cerrarAlta = () => {
    setAnadiendo(null);
    setTexto("");
  };
  const confirmarAlta = () => {
    const titulo = texto.trim();
    if (titulo && anadiendo) {
      createTask(nuevaEn(anadiendo, titulo));
      sonidos.success();
    }
    cerrarAlta();
  };

  const cabecera = (
    <div className="flex items-center gap-2">
      <label className="relative hidden sm:block">
        <Search className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden />
        <input
          type="search"
          value={searchQuery}
          onChange={(e) => setSearchQuery(e.target.value)}
          placeholder={t("hub.actions.searchPlaceholder")}
          aria-label={t("hub.actions.searchPlaceholder")}
          className="h-8 w-64 rounded-md border bg-transparent pl-7 pr-2 text-sm"
        />
      </label>
      <button
        type="button"
        data-nueva-tarea
        onClick={() => {
          sonidos.click();
          createTask(nuevaEn("todo", t("productivity:kanban.newTask")));
        }}
        className="flex h-8 items-center gap-1 rounded-md bg-[var(--work-accent)] px-2.5 text-sm text-[var(--work-accent-ink)]"
      >
        <Plus className="size-4" aria-hidden /> {t("productivity:kanban.newTask")}
      </button>
    </div>
  );

  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      title={syncing ? t("exchange.saving") : t("board.title")}
      icon={<KanbanSquare className="size-4" />}
      variant="work"
      headerExtra={cabecera}
    >
      <div className="flex h-full snap-x snap-mandatory gap-3 overflow-x-auto p-3 sm:grid sm:min-w-[860px] sm:grid-cols-4" data-tablero>
        {COLUMNAS.map((c) => {
          const enColumna = visibles.filter((x) => x.columnId === c);
          return (
            <section key={c} className="flex w-[82%] shrink-0 snap-start flex-col rounded-lg bg-[var(--overlay)] p-2 sm:w-auto" data-columna={c} aria-label={columnaTxt(c)}>
              <header className="mb-2 flex items-center gap-2 px-1 text-sm font-medium">
                <span className={cn("size-2 rounded-full", PUNTO[c])} aria-hidden />
                <span>{columnaTxt(c)}</span>
                <span className="text-xs text-muted-foreground" data-cuenta>
                  {enColumna.length}
                </span>
                <span className="flex-1" />
                <button
                  type="button"
                  title={t("productivity:kanban.newTask")}
                  aria-label={t("productivity:kanban.newTask")}
                  onClick={() => {
                    sonidos.open();
                    setAnadiendo(c);
                    setTexto("");
                  }}
                >
                  <Plus className="size-4" aria-hidden />
                </button>
              </header>
              {anadiendo === c && (
                <div className="mb-2 rounded-md border bg-[var(--surface)] p-2">
                  <input
                    autoFocus
                    value={texto}
                    onChange={(e) => setTexto(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") confirmarAlta();
                      if (e.key === "Escape") {
                        e.stopPropagation();
                        cerrarAlta();
                      }
                    }}
                    placeholder={t("board.drawer.titlePlaceholder")}
                    aria-label={t("board.drawer.titlePlaceholder")}
                    className="w-full bg-transparent text-sm outline-none"
                  />
                  <div className="mt-2 flex justify-end gap-2 text-xs">
                    <button type="button" onClick={cerrarAlta}>
                      {t("workspace.cancel")}
                    </button>
                    <button type="button" onClick={confirmarAlta} className="rounded bg-[var(--work-accent)] px-2 py-0.5 text-[var(--work-accent-ink)]">
                      {t("board.quickAdd")}
                    </button>
                  </div>
                </div>
              )}
              <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
                {enColumna.length === 0 && <p className="px-1 text-xs text-muted-foreground">{t("board.emptyColumn")}</p>}
                {/* No exit fade: a card refused on its way to another column comes straight back,
                    and a fading copy would stand beside it in the same column. */}
                {enColumna.map((tarea) => (
                  <Tarjeta
                    key={tarea.id}
                    tarea={tarea}
                    abrir={() => {
                      sonidos.click();
                      setAbierta(tarea.id);
                    }}
                    mover={(destino) => {
                      sonidos.click();
                      moveTask(tarea.id, destino);
                    }}
                    borrar={() => {
                      sonidos.toggle(false);
                      deleteTask(tarea.id);
                    }}
                  />
                ))}
              </div>
            </section>
          );
        })}
      </div>
      <Cajon id={abierta} cerrar={() => setAbierta(null)} />
    </FloatingPanel>
  );
}

function Tarjeta({ tarea, abrir, mover, borrar }: { tarea: VozedavTask; abrir: () => void; mover: (c: ColumnaId) => void; borrar: () => void }) {
  const { t, i18n } = useTranslation("vozedav");
  const i = COLUMNAS.indexOf(tarea.columnId);
  const anterior = i > 0 ? COLUMNAS[i - 1] : null;
  const siguiente = i < COLUMNAS.length - 1 ? COLUMNAS[i + 1] : null;
  const hechas = tarea.subtasks.filter((s) => s.completed).length;
  const moverA = (c: ColumnaId) => `${t("productivity:kanban.moveTo")} ${t(`board.columns.${c}`)}`;
  return (
    <motion.article
      layout
      initial={{ opacity: 0, y: 6 }}
      animate={{ opacity: 1, y: 0 }}
      onClick={abrir}
      // Opened by keyboard too: Enter or Space on the card itself (its own buttons keep theirs).
      tabIndex={0}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        abrir();
      }}
      data-tarea={tarea.id}
      className="cursor-pointer rounded-md border bg-[var(--surface)] p-2 text-sm shadow-sm"
    >
      <div className="flex items-center gap-2 text-[11px]">
        <span className={COLOR_PRIORIDAD[tarea.priority]}>{t(`board.drawer.priorities.${tarea.priority}`)}</span>
        {tarea.aiAssigned && (
          <span className="flex items-center gap-0.5 text-[var(--work-accent)]">
            <Sparkles className="size-3" aria-hidden /> {t("board.card.aiBadge")}
          </span>
        )}
        {tarea.nativeStatus === "running" && (
          <span className="flex items-center gap-0.5" data-estado="running">
            <Loader2 className="size-3 animate-spin" aria-hidden /> {t("board.status.running")}
          </span>
        )}
        {tarea.nativeStatus === "blocked" && (
          <span className="flex items-center gap-0.5 text-amber-800 dark:text-amber-400" data-estado="blocked">
            <ShieldAlert className="size-3" aria-hidden /> {t("board.status.blocked")}
          </span>
        )}
        {tarea.syncError && <span className="size-2 rounded-full bg-red-500" title={t("board.syncError")} data-error-sync />}
        <span className="flex-1" />
        <span className="flex items-center" onClick={(e) => e.stopPropagation()}>
          {anterior && (
            <button type="button" title={moverA(anterior)} aria-label={moverA(anterior)} onClick={() => mover(anterior)}>
              <ChevronLeft className="size-3.5" aria-hidden />
            </button>
          )}
          {siguiente && (
            <button type="button" title={moverA(siguiente)} aria-label={moverA(siguiente)} onClick={() => mover(siguiente)}>
              <ChevronRight className="size-3.5" aria-hidden />
            </button>
          )}
          <button type="button" title={t("board.drawer.deleteTask")} aria-label={t("board.drawer.deleteTask")} onClick={borrar}>
            <Trash2 className="size-3.5" aria-hidden />
          </button>
        </span>
      </div>
      <p className="mt-1 line-clamp-2 font-medium">{tarea.title}</p>
      {tarea.description && <p className="line-clamp-2 text-xs text-muted-foreground">{tarea.description}</p>}
      <div className="mt-1 flex flex-wrap items-center gap-2 text-[11px] text-muted-foreground">
        {tarea.subtasks.length > 0 && (
          <span data-subtareas>
            {hechas}/{tarea.subtasks.length}
          </span>
        )}
        {tarea.dueDate && <span>{new Date(`${tarea.dueDate}T00:00:00`).toLocaleDateString(i18n.language, { dateStyle: "short" })}</span>}
        {tarea.tags.map((x) => (
          <span key={x} className="flex items-center gap-0.5">
            <Tag className="size-3" aria-hidden /> {x}
          </span>
        ))}
      </div>
    </motion.article>
  );
}

function Cajon({ id, cerrar }: { id: string | null; cerrar: () => void }) {
  const { t } = useTranslation("vozedav");
  const tarea = useVozedavStore((s) => (id ? s.tasks.find((x) => x.id === id) : undefined));
  const st = useVozedavStore.getState();
  const [subtarea, setSubtarea] = useState("");
  const [comentario, setComentario] = useState("");
  // On top of the board in the overlay stack: Escape and the back gesture close the drawer first.
  useEnPilaSuperpuesta(Boolean(tarea), cerrar);
  // Over the board like a modal: the focus goes into its title, stays in it, and goes back to
  // the card once it closes.
  const caja = useRef<HTMLElement>(null);
  useFocusTrap(caja, Boolean(tarea), "modal");
  if (!tarea) return null;
  const campo = "w-full rounded-md border bg-transparent px-2 py-1 text-sm";
  return (
    <div className="absolute inset-0 z-50 flex justify-end bg-black/30" onClick={cerrar} data-cajon={tarea.id}>
      <aside
        ref={caja}
        role="dialog"
        aria-modal="true"
        aria-label={t("board.drawer.title")}
        className="flex h-full w-full max-w-[32rem] flex-col gap-3 overflow-y-auto bg-[var(--surface)] p-4 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="flex items-center">
          <h3 className="flex-1 font-semibold">{t("board.drawer.title")}</h3>
          <button
            type="button"
            aria-label={t("workspace.close")}
            onClick={() => {
              sonidos.close();
              cerrar();
            }}
          >
            <X className="size-4" aria-hidden />
          </button>
        </header>
        <label className="text-xs">
          {t("board.drawer.titlePlaceholder")}
          <input className={campo} value={tarea.title} onChange={(e) => st.updateTask(tarea.id, { title: e.target.value })} />
        </label>
        <div className="grid grid-cols-2 gap-2 text-xs">
          <label>
            {t("board.drawer.status")}
            <select className={campo} value={tarea.columnId} onChange={(e) => st.moveTask(tarea.id, e.target.value as ColumnaId)}>
              {COLUMNAS.map((c) => (
                <option key={c} value={c}>
                  {t(`board.columns.${c}`)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("board.drawer.priority")}
            <select className={campo} value={tarea.priority} onChange={(e) => st.updateTask(tarea.id, { priority: e.target.value as Prioridad })}>
              {PRIORIDADES.map((p) => (
                <option key={p} value={p}>
                  {t(`board.drawer.priorities.${p}`)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="grid grid-cols-2 items-end gap-2 text-xs">
          <label>
            {t("board.drawer.dueDate")}
            <input type="date" className={campo} value={tarea.dueDate ?? ""} onChange={(e) => st.updateTask(tarea.id, { dueDate: e.target.value || undefined })} />
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" role="switch" checked={tarea.aiAssigned} onChange={(e) => st.updateTask(tarea.id, { aiAssigned: e.target.checked })} />
            {t("board.drawer.aiAssigned")}
          </label>
        </div>
        <label className="text-xs">
          {t("board.drawer.description")}
          <textarea
            rows={3}
            className={campo}
            value={tarea.description}
            placeholder={t("board.drawer.descPlaceholder")}
            onChange={(e) => st.updateTask(tarea.id, { description: e.target.value })}
          />
        </label>
        <section className="text-xs">
          <h4 className="font-medium">
            {t("board.drawer.subtasksTitle")} ({tarea.subtasks.filter((s) => s.completed).length}/{tarea.subtasks.length})
          </h4>
          <ul>
            {tarea.subtasks.map((s) => (
              <li key={s.id} className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={s.completed}
                  aria-label={s.title}
                  onChange={() => {
                    sonidos.click();
                    st.toggleSubtask(tarea.id, s.id);
                  }}
                />
                <span className={cn("flex-1", s.completed && "line-through text-muted-foreground")}>{s.title}</span>
                <button
                  type="button"
                  aria-label={t("workspace.delete")}
                  onClick={() => {
                    sonidos.toggle(false);
                    st.deleteSubtask(tarea.id, s.id);
                  }}
                >
                  <Trash2 className="size-3" aria-hidden />
                </button>
              </li>
            ))}
          </ul>
          <form
            className="mt-1 flex gap-1"
            onSubmit={(e) => {
              e.preventDefault();
              if (!subtarea.trim()) return;
              sonidos.click();
              st.addSubtask(tarea.id, subtarea);
              setSubtarea("");
            }}
          >
            <input className={campo} value={subtarea} onChange={(e) => setSubtarea(e.target.value)} placeholder={t("board.drawer.addSubtask")} aria-label={t("board.drawer.addSubtask")} />
            <button type="submit" aria-label={t("board.drawer.addSubtask")}>
              <Plus className="size-4" aria-hidden />
            </button>
          </form>
        </section>
        <section className="text-xs">
          <h4 className="font-medium">{t("board.drawer.comments")}</h4>
          <ul className="flex flex-col gap-1">
            {tarea.comments.map((c) => (
              <li key={c.id}>
                <span className="font-medium">{c.author}</span>{" "}
                <span className="text-muted-foreground">{new Date(c.createdAt).toLocaleTimeString("es-ES", { hour: "2-digit", minute: "2-digit" })}</span>
                <p className="whitespace-pre-wrap">{c.content}</p>
              </li>
            ))}
          </ul>
          <form
            className="mt-1 flex gap-1"
            onSubmit={(e) => {
              e.preventDefault();
              if (!comentario.trim()) return;
              sonidos.success();
              st.addComment(tarea.id, comentario);
              setComentario("");
            }}
          >
            <input className={campo} value={comentario} onChange={(e) => setComentario(e.target.value)} placeholder={t("board.drawer.addComment")} aria-label={t("board.drawer.addComment")} />
            <button type="submit">{t("board.drawer.send")}</button>
          </form>
        </section>
        <footer className="mt-auto flex justify-between">
          <button
            type="button"
            className="text-rose-700 dark:text-rose-400"
            onClick={() => {
              sonidos.toggle(false);
              st.deleteTask(tarea.id);
              cerrar();
            }}
          >
            {t("board.drawer.deleteTask")}
          </button>
          <button type="button" onClick={cerrar} className="rounded-md border px-3 py-1">
            {t("board.drawer.done")}
          </button>
        </footer>
      </aside>
    </div>
  );
}
