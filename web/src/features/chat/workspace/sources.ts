// What the chat takes from the workspace in its own shapes: pages, spaces and tasks to cite or
// mention, and a page as an attachment for the next message.
import type { AdjuntoComposer } from "../composer/attachments";
import type { MentionItem } from "../composer/MentionPopup";
import { bytesUtf8, type CarpetaCitada, type FuenteDeCitas, type NotaCitada, type TareaCitada } from "../engine/sending";
import { base64DeTexto } from "../../../platform/base64";
import { idEnlazableNota, idEnlazableTarea, useVozedavStore, type VozedavFolder, type VozedavNote, type VozedavTask } from "../../notes";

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

/** A page taken into the chat, as a Markdown file for the next message. */
export function adjuntoDeNota(titulo: string, contenido: string, ahora = Date.now()): AdjuntoComposer {
  const base = (titulo.trim() || "Nota").replace(/[\\/:"*?<>|]/g, "_");
  return {
    id: `note-${ahora}`,
    name: /\.md$/i.test(base) ? base : `${base}.md`,
    size: bytesUtf8(contenido),
    type: "text/markdown",
    base64: base64DeTexto(contenido),
    tagIds: [],
  };
}
