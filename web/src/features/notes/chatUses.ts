// What the chat takes from the workspace: the ids its links carry, the two message actions that
// copy a reply into a page or a task, and page links in replies.
import { avisar } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import { EVENTOS_PAGINA, emitirEnPagina } from "../../platform/pageEvents";
import { tituloDesdeMensaje, type VozedavNote } from "./notes";
import type { VozedavTask } from "./tasks";
import { useVozedavStore } from "./useVozedavStore";

// Chat links carry ids as [A-Za-z0-9_-]; pages are named by their stable document id and
// tasks by their id with any other character replaced.
export const idEnlazableTarea = (id: string) => id.replace(/[^A-Za-z0-9_-]/g, "_");
export const idEnlazableNota = (n: VozedavNote) => idEnlazableTarea(n.documentId);

/** The page a chat link names: by its document id (or, for older links, its record id). */
export function notaDeEnlace(id: string): VozedavNote | undefined {
  const notes = useVozedavStore.getState().notes;
  return notes.find((n) => idEnlazableNota(n) === id) ?? notes.find((n) => n.id === id);
}

/** Copies a reply into a new page and says so, naming the page, with a way to open it. */
export function guardarEnNotas(texto: string): VozedavNote {
  const nota = useVozedavStore.getState().importFromChat(tituloDesdeMensaje(texto, 45, "Nota desde Kav·"), texto);
  avisar({
    variant: "success",
    title: i18n.t("productivity:chatActions.savedToNotesToast"),
    description: nota.title,
    action: { label: i18n.t("chat:fileCenter.openSystem"), onClick: () => emitirEnPagina(EVENTOS_PAGINA.abrirNotas, { nota: nota.id }) },
  });
  return nota;
}

export function crearTareaDesdeMensaje(texto: string): VozedavTask {
  return useVozedavStore.getState().createTask({
    title: tituloDesdeMensaje(texto, 50, "Tarea desde Kav·"),
    description: Array.from(texto).slice(0, 300).join(""),
    columnId: "todo",
    priority: "medium",
    aiAssigned: true,
    tags: ["chat", "kav"],
  });
}

/** How a `kav-note://` link in a reply resolves: one page, none, or several (unsafe to open). */
export type DestinoDeEnlace = { estado: "una"; nota: VozedavNote } | { estado: "ninguna" | "varias" };
const NINGUNA: DestinoDeEnlace = { estado: "ninguna" };
const VARIAS: DestinoDeEnlace = { estado: "varias" };
const unaNota = new WeakMap<VozedavNote, DestinoDeEnlace>();

/** What a page link leads to among `notes`; the same object while the answer stays the same (a store selector). */
export function resolverEnlaceDeNotaEn(notes: VozedavNote[], documentId: string): DestinoDeEnlace {
  const iguales = notes.filter((n) => n.documentId === documentId);
  if (iguales.length === 0) return NINGUNA;
  if (iguales.length > 1) return VARIAS;
  let d = unaNota.get(iguales[0]);
  if (!d) unaNota.set(iguales[0], (d = { estado: "una", nota: iguales[0] }));
  return d;
}
