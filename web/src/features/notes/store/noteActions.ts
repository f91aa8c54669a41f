// What the user does to pages and folders: create, edit, pin, move, rename and delete them, and ask for a
// page's identity to be stored.
import {
  countWords,
  newDocumentId,
  nuevoIdCarpeta,
  nuevoIdNota,
  uniqueNoteFileName,
  type VozedavFolder,
  type VozedavNote,
} from "../notes";
import { temporizadores, vinculo } from "./binding";
import type { Ayudas } from "./changes";
import { ahoraIso, reloj } from "./clock";
import { nombreDeRuta, zona } from "./exchange";
import type { VozedavState } from "./model";
import type { Escrituras } from "./noteWrites";

type AccionesNotas = Pick<
  VozedavState,
  | "createNote"
  | "updateNote"
  | "togglePinNote"
  | "moveNoteToFolder"
  | "deleteNote"
  | "createFolder"
  | "toggleFolderExpand"
  | "importFromChat"
  | "renameNote"
  | "renameFolder"
  | "deleteFolder"
  | "ensureNoteIdentity"
  | "scheduleNoteWrite"
  | "flushNoteWrite"
>;

export function crearAccionesNotas(
  { set, get, cambiar, nota, cambiarNota, nombreCarpeta, cambioLocal, fallo }: Ayudas,
  { programar, barrerCarpetas, marcarYEscribir }: Escrituras,
): AccionesNotas {
  return {
    createNote(title = "Nota sin título", folderId = null, content = "") {
      const ahora = ahoraIso();
      const n: VozedavNote = {
        id: nuevoIdNota(reloj.ahora()),
        title: title.replace(/[\r\n]+/g, " ").trim() || "Nota sin título",
        content,
        folderId: folderId ?? null,
        tags: [],
        color: "default",
        pinned: false,
        createdAt: ahora,
        updatedAt: ahora,
        wordCount: countWords(content),
        remoteFile: null,
        syncing: true,
        syncError: false,
        localRevision: 1,
        syncedRevision: 0,
        remoteContentHash: null,
        pendingDeletePath: null,
        desiredFilename: null,
        conflict: false,
        documentId: newDocumentId(),
        documentIdPersisted: false,
      };
      cambiar((s) => ({ notes: [n, ...s.notes], activeNoteId: n.id }));
      void programar(n.id);
      return n;
    },

    updateNote(id, patch) {
      if (!nota(id)) return;
      cambiarNota(id, (n) => {
        const x = { ...n, ...patch, id: n.id };
        if (typeof patch.title === "string") x.title = patch.title.replace(/[\r\n]+/g, " ");
        return cambioLocal({ ...x, updatedAt: ahoraIso(), wordCount: countWords(x.content) });
      });
      void programar(id);
    },

    togglePinNote(id) {
      if (!nota(id)) return;
      cambiarNota(id, (n) => cambioLocal({ ...n, pinned: !n.pinned }));
      void programar(id);
    },

    moveNoteToFolder(id, folderId) {
      if (!nota(id)) return;
      cambiarNota(id, (n) => cambioLocal({ ...n, folderId }));
      void programar(id, true);
    },

    deleteNote(id) {
      const n = nota(id);
      if (!n) return;
      const previo = temporizadores.get(id);
      if (previo !== undefined) reloj.quitar(previo);
      temporizadores.delete(id);
      cambiar((s) => {
        const notes = s.notes.filter((x) => x.id !== id);
        return { notes, activeNoteId: s.activeNoteId === id ? (notes[0]?.id ?? null) : s.activeNoteId };
      });
      if (n.remoteFile) zona.borrar(n.remoteFile).catch(() => {});
    },

    createFolder(name) {
      const f: VozedavFolder = { id: nuevoIdCarpeta(reloj.ahora()), name: name.trim() || "Nueva Carpeta", expanded: true };
      cambiar((s) => ({ folders: [...s.folders, f] }));
      zona.crearCarpeta(f.name).catch(() => {});
      return f;
    },

    toggleFolderExpand: (id) =>
      set((s) => ({ folders: s.folders.map((f) => (f.id === id ? { ...f, expanded: !f.expanded } : f)) })),

    importFromChat(title, content, folderName) {
      let folderId: string | null = null;
      if (folderName !== undefined) {
        const buscada = folderName.toLowerCase();
        folderId = (get().folders.find((f) => f.name.toLowerCase() === buscada) ?? get().createFolder(folderName)).id;
      }
      return get().createNote(title, folderId, content);
    },

    async renameNote(id, title) {
      const nuevo = title.trim();
      const n = nota(id);
      // eslint-disable-next-line no-control-regex
      if (!n || !nuevo || /[\\/\u0000-\u001f]/.test(nuevo)) throw new Error("invalid note name");
      const incompleto = () => {
        const x = nota(id);
        return !x || x.syncError || x.pendingDeletePath !== null;
      };
      if (nuevo === n.title) {
        if (!n.syncError && !n.desiredFilename && !n.pendingDeletePath) return;
        cambiarNota(id, (x) => ({ ...x, syncing: true }));
        await programar(id, true);
        if (incompleto()) throw new Error("note rename incomplete");
        return;
      }
      try {
        const carpeta = nombreCarpeta(n.folderId);
        const actual = n.remoteFile ? nombreDeRuta(n.remoteFile) : null;
        const entradas = await zona.listar(carpeta);
        const tomados = entradas.map((e) => e.name).filter((x) => x !== actual);
        cambiarNota(id, (x) =>
          cambioLocal({ ...x, desiredFilename: uniqueNoteFileName(nuevo, tomados), title: nuevo, updatedAt: ahoraIso() }),
        );
        await programar(id, true);
      } catch (e) {
        if (nota(id)) fallo(id);
        throw e;
      }
      if (incompleto()) throw new Error("note rename incomplete");
    },

    async renameFolder(id, name) {
      const nuevo = name.trim();
      const f = get().folders.find((x) => x.id === id);
      if (!f || !nuevo || nuevo === f.name) return;
      const gen = vinculo.generacion;
      const raiz = await zona.listar(null);
      if (raiz.some((e) => e.is_directory && e.name === nuevo)) throw new Error("workspace name collision");
      await zona.crearCarpeta(nuevo);
      if (gen !== vinculo.generacion) return;
      const viejo = f.name;
      const ids = get().notes.filter((n) => n.folderId === id).map((n) => n.id);
      cambiar((s) => ({
        folders: s.folders.map((x) => (x.id === id ? { ...x, name: nuevo } : x)),
        notes: s.notes.map((n) => (n.folderId === id ? cambioLocal(n) : n)),
        pendingFolderDeletes: s.pendingFolderDeletes.includes(viejo) ? s.pendingFolderDeletes : [...s.pendingFolderDeletes, viejo],
      }));
      await marcarYEscribir(ids);
      await barrerCarpetas(gen);
      const malas = ids.some((x) => {
        const n = nota(x);
        return n && (n.syncError || n.pendingDeletePath !== null);
      });
      if (malas || get().pendingFolderDeletes.includes(viejo)) throw new Error("workspace rename incomplete");
    },

    async deleteFolder(id) {
      const f = get().folders.find((x) => x.id === id);
      if (!f) return;
      const gen = vinculo.generacion;
      const ids = get().notes.filter((n) => n.folderId === id).map((n) => n.id);
      cambiar((s) => ({
        folders: s.folders.filter((x) => x.id !== id),
        notes: s.notes.map((n) => (n.folderId === id ? cambioLocal({ ...n, folderId: null }) : n)),
        pendingFolderDeletes: s.pendingFolderDeletes.includes(f.name) ? s.pendingFolderDeletes : [...s.pendingFolderDeletes, f.name],
        activeFolderId: s.activeFolderId === id ? null : s.activeFolderId,
      }));
      await marcarYEscribir(ids);
      const bien = ids.every((x) => {
        const n = nota(x);
        return !n || (!n.syncError && !n.pendingDeletePath && n.folderId !== id);
      });
      if (bien) await barrerCarpetas(gen);
    },

    async ensureNoteIdentity(id) {
      const n = nota(id);
      if (!n) throw new Error("note not found");
      if (n.documentIdPersisted) return n.documentId;
      cambiarNota(id, (x) => cambioLocal({ ...x, updatedAt: ahoraIso() }));
      await programar(id, true);
      const x = nota(id);
      if (x && x.documentIdPersisted && !x.syncError) return x.documentId;
      throw new Error("note identity was not persisted");
    },

    scheduleNoteWrite: (id, atOnce = false) => programar(id, atOnce),
    flushNoteWrite: (id) => programar(id, true),
  };
}
