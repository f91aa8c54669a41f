// What the chat takes from the workspace: pages, spaces and tasks to cite or mention, the
// two message actions that copy a reply into a page or a task, and page links in replies.
import type { CarpetaCitada, FuenteDeCitas, NotaCitada, TareaCitada, AdjuntoComposer, MentionItem } from "../chat";
import { avisar } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import { EVENTOS_PAGINA, emitirEnPagina } from "../../platform/pageEvents";
import { tituloDesdeMensaje, type VozedavFolder, type VozedavNote } from "./notes";
import type { VozedavTask } from "./tasks";
import { useVozedavStore } from "./useVozedavStore";

// Chat links carry ids as [A-Za-z0-9_-]; pages are named by their stable document id and
// tasks by their id with any other character replaced.
export const idEnlazableTarea = (id: string) => id.replace(/[^A-Za-z0-9_-]/g, "_");
const idEnlazableNota = (n: VozedavNote) => idEnlazableTarea(n.documentId);

const citada = (n: VozedavNote): NotaCitada => ({ id: idEnlazableNota(n), titulo: n.title, contenido: n.content, etiquetas: n.tags });

export const fuenteDeCitasVozedav: FuenteDeCitas = {
  notas: () => useVozedavStore.getState().notes.map(citada),
  tareas: () =>
    useVozedavStore.getState().tasks.map(
      (t): TareaCitada => ({
        id: idEnlazableTarea(t.id),
        titulo: t.title,
        columna: t.columnId,
        prioridad: t.priority,
        ...(t.description ? { descripcion: t.description } : {}),
        subtareas: t.subtasks.map((s) => ({ titulo: s.title, hecha: s.completed })),
        comentarios: t.comments.map((c) => ({ autor: c.author, contenido: c.content })),
      }),
    ),
  carpetas: () => {
    const { folders, notes } = useVozedavStore.getState();
    return folders.map((f): CarpetaCitada => ({ id: idEnlazableTarea(f.id), nombre: f.name, notas: notes.filter((n) => n.folderId === f.id).map(citada) }));
  },
};

type Traducir = (clave: string, opciones?: Record<string, unknown>) => string;

export function candidatosDelEspacio(notes: VozedavNote[], folders: VozedavFolder[], tasks: VozedavTask[], t: Traducir): MentionItem[] {
  const nombre = new Map(folders.map((f) => [f.id, f.name]));
  return [
    ...notes.map((n): MentionItem => {
      const carpeta = n.folderId ? nombre.get(n.folderId) : undefined;
      return {
        id: `note-${idEnlazableNota(n)}`,
        title: n.title || t("mencion.notaSinTitulo"),
        type: "note",
        detail: carpeta ? t("mencion.enCarpeta", { carpeta }) : t("mencion.notaPersonal"),
      };
    }),
    ...folders.map((f): MentionItem => ({ id: `folder-${idEnlazableTarea(f.id)}`, title: f.name, type: "folder", detail: t("mencion.carpetaDeNotas") })),
    ...tasks.map((x): MentionItem => ({ id: `task-${idEnlazableTarea(x.id)}`, title: x.title, type: "task", detail: t("mencion.tarea", { columna: x.columnId }) })),
  ];
}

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

/** A page taken into the chat, as a Markdown file for the next message. */
export function adjuntoDeNota(titulo: string, contenido: string, ahora = Date.now()): AdjuntoComposer {
  const base = (titulo.trim() || "Nota").replace(/[\\/:"*?<>|]/g, "_");
  const bytes = new TextEncoder().encode(contenido);
  let binario = "";
  // In slices: spreading a long page's bytes into one call would overflow the argument list.
  for (let i = 0; i < bytes.length; i += 0x8000) binario += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return {
    id: `note-${ahora}`,
    name: /\.md$/i.test(base) ? base : `${base}.md`,
    size: bytes.length,
    type: "text/markdown",
    base64: btoa(binario),
    tagIds: [],
  };
}
