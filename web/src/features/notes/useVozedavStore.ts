// The notes and tasks of the workspace. Pages live as Markdown files in the agent's
// exchange area ("notas"); the page keeps a working copy per account in local storage so
// it opens at once and can be edited while a write is on its way. Tasks mirror the agent's
// kanban board. Nothing typed is ever dropped: a failed write keeps the page dirty and
// marked, a file changed on both sides gives two pages, a half-done move leaves two files.
import { create } from "zustand";
import i18n from "../../platform/i18n";
import { invocar_comando } from "../../platform/ipc/cliente";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/almacenLocal";
import {
  contentHash,
  countWords,
  esNotaSucia,
  newDocumentId,
  normalizarCarpeta,
  normalizarNota,
  noteFileText,
  noteFromFile,
  nuevoIdCarpeta,
  nuevoIdConflicto,
  nuevoIdNota,
  uniqueNoteFileName,
  type VozedavFolder,
  type VozedavNote,
} from "./notas";
import {
  aplicarTareaRemota,
  normalizarTarea,
  nuevaTareaRemota,
  nuevoIdComentario,
  nuevoIdSubtarea,
  nuevoIdTarea,
  prioridadAEntero,
  ESTADO_DE_COLUMNA,
  type KanbanTaskIpc,
  type VozedavTask,
} from "./tareas";

// ---- clock (tests replace it) ----

export interface RelojVozedav {
  ahora(): number;
  poner(fn: () => void, ms: number): unknown;
  quitar(marca: unknown): void;
}
const relojReal: RelojVozedav = {
  ahora: () => Date.now(),
  poner: (fn, ms) => setTimeout(fn, ms),
  quitar: (m) => clearTimeout(m as ReturnType<typeof setTimeout>),
};
let reloj: RelojVozedav = relojReal;
export function usarRelojVozedav(r: RelojVozedav | null) {
  reloj = r ?? relojReal;
}
/** The workspace's clock, for the page editors' history. */
export const ahoraVozedav = () => reloj.ahora();
const ahoraIso = () => new Date(reloj.ahora()).toISOString();

export const DEBOUNCE_ESCRITURA_MS = 450;

// ---- the exchange area ----

const DOMINIO = "notas";
interface EntradaZona {
  name: string;
  is_directory: boolean;
  mtime: number | null;
}
const zona = {
  listar: (path: string | null) => invocar_comando<EntradaZona[]>("list_exchange_entries", { domain: DOMINIO, path }),
  leer: (path: string) => invocar_comando<string>("read_exchange_file", { domain: DOMINIO, path }),
  escribir: (path: string, content: string) => invocar_comando("write_exchange_file", { domain: DOMINIO, path, content }),
  crearCarpeta: (path: string) => invocar_comando("create_exchange_folder", { domain: DOMINIO, path }),
  borrar: (path: string) => invocar_comando("delete_exchange_entry", { domain: DOMINIO, path }),
};
const enCarpeta = (carpeta: string | null, nombre: string) => (carpeta ? `${carpeta}/${nombre}` : nombre);
const nombreDeRuta = (ruta: string) => ruta.slice(ruta.lastIndexOf("/") + 1);

// ---- state ----

export interface VozedavState {
  activeNoteId: string | null;
  activeFolderId: string | null;
  searchQuery: string;
  folders: VozedavFolder[];
  notes: VozedavNote[];
  notesSyncing: boolean;
  notesTenantId: string | null;
  pendingFolderDeletes: string[];
  tasks: VozedavTask[];
  tasksSyncing: boolean;

  setActiveNoteId(id: string | null): void;
  setActiveFolderId(id: string | null): void;
  setSearchQuery(q: string): void;
  setNotesTenant(tenant: string | null): void;
  createNote(title?: string, folderId?: string | null, content?: string): VozedavNote;
  updateNote(id: string, patch: Partial<VozedavNote>): void;
  togglePinNote(id: string): void;
  moveNoteToFolder(id: string, folderId: string | null): void;
  deleteNote(id: string): void;
  createFolder(name: string): VozedavFolder;
  toggleFolderExpand(id: string): void;
  importFromChat(title: string, content: string, folderName?: string): VozedavNote;
  renameNote(id: string, title: string): Promise<void>;
  renameFolder(id: string, name: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  ensureNoteIdentity(id: string): Promise<string>;
  syncNotesWithRemote(): Promise<void>;
  scheduleNoteWrite(id: string, atOnce?: boolean): Promise<void>;
  flushNoteWrite(id: string): Promise<void>;

  createTask(fields: Pick<VozedavTask, "title" | "description" | "columnId" | "priority" | "aiAssigned" | "tags"> & { dueDate?: string }): VozedavTask;
  updateTask(id: string, patch: Partial<VozedavTask>): void;
  moveTask(id: string, columnId: VozedavTask["columnId"]): void;
  deleteTask(id: string): void;
  addSubtask(id: string, title: string): void;
  toggleSubtask(id: string, subtaskId: string): void;
  deleteSubtask(id: string, subtaskId: string): void;
  addComment(id: string, text: string, author?: string): void;
  syncTasksWithRemote(): Promise<void>;
}

// Outside the visible state: the bound account, its generation (every answer of an older
// one is dropped), a debounce timer and a chain of writes per page.
let tenant: string | null = null;
let generacion = 0;
const temporizadores = new Map<string, unknown>();
const cadenas = new Map<string, Promise<void>>();

function leerTareas(): VozedavTask[] {
  const crudo = leerLocal(CLAVES_LOCALES.tareas) ?? leerLocal(CLAVES_LOCALES.tareasAntiguas);
  if (!crudo) return [];
  try {
    const doc = JSON.parse(crudo) as { tasks?: unknown };
    if (!Array.isArray(doc?.tasks)) return [];
    return doc.tasks.map(normalizarTarea).filter((t): t is VozedavTask => t !== null);
  } catch {
    return [];
  }
}

function leerEspacio(t: string | null): Pick<VozedavState, "folders" | "notes" | "pendingFolderDeletes"> {
  const vacio = { folders: [], notes: [], pendingFolderDeletes: [] };
  if (!t) return vacio;
  const crudo = leerLocal(CLAVES_LOCALES.notas(encodeURIComponent(t)));
  if (!crudo) return vacio;
  try {
    const doc = JSON.parse(crudo) as Record<string, unknown>;
    const ahora = ahoraIso();
    return {
      folders: (Array.isArray(doc.folders) ? doc.folders : []).map(normalizarCarpeta).filter((f): f is VozedavFolder => f !== null),
      notes: (Array.isArray(doc.notes) ? doc.notes : []).map((n) => normalizarNota(n, ahora)).filter((n): n is VozedavNote => n !== null),
      pendingFolderDeletes: (Array.isArray(doc.pendingFolderDeletes) ? doc.pendingFolderDeletes : []).filter(
        (x): x is string => typeof x === "string",
      ),
    };
  } catch {
    return vacio;
  }
}

/** The data the store holds before an account's notes are read, and again after a reset. */
function estadoVacio() {
  return {
    activeNoteId: null,
    activeFolderId: null,
    searchQuery: "",
    folders: [],
    notes: [],
    notesSyncing: false,
    notesTenantId: null,
    pendingFolderDeletes: [],
    tasks: leerTareas(),
    tasksSyncing: false,
  } satisfies Partial<VozedavState>;
}

export const useVozedavStore = create<VozedavState>()((set, get) => {
  const guardar = () => {
    const s = get();
    escribirLocal(CLAVES_LOCALES.tareas, JSON.stringify({ tasks: s.tasks }));
    if (tenant) {
      escribirLocal(
        CLAVES_LOCALES.notas(encodeURIComponent(tenant)),
        JSON.stringify({ folders: s.folders, notes: s.notes, pendingFolderDeletes: s.pendingFolderDeletes }),
      );
    }
  };
  const cambiar = (parcial: Partial<VozedavState> | ((s: VozedavState) => Partial<VozedavState>)) => {
    set(parcial as never);
    guardar();
  };
  const nota = (id: string) => get().notes.find((n) => n.id === id);
  const cambiarNota = (id: string, fn: (n: VozedavNote) => VozedavNote) =>
    cambiar((s) => ({ notes: s.notes.map((n) => (n.id === id ? fn(n) : n)) }));
  const nombreCarpeta = (folderId: string | null) =>
    folderId ? (get().folders.find((f) => f.id === folderId)?.name ?? null) : null;
  const cambioLocal = (n: VozedavNote): VozedavNote => ({
    ...n,
    localRevision: n.localRevision + 1,
    syncing: true,
    syncError: false,
  });
  const fallo = (id: string) => cambiarNota(id, (n) => ({ ...n, syncing: false, syncError: true }));

  function encadenar(id: string): Promise<void> {
    const gen = generacion;
    const previa = cadenas.get(id) ?? Promise.resolve();
    const p: Promise<void> = previa
      .then(() => escribirNota(id, gen))
      .catch(() => {})
      .finally(() => {
        if (cadenas.get(id) === p) cadenas.delete(id);
      });
    cadenas.set(id, p);
    return p;
  }

  function programar(id: string, atOnce = false): Promise<void> {
    const previo = temporizadores.get(id);
    if (previo !== undefined) {
      reloj.quitar(previo);
      temporizadores.delete(id);
    }
    if (atOnce) return encadenar(id);
    temporizadores.set(
      id,
      reloj.poner(() => {
        temporizadores.delete(id);
        void encadenar(id);
      }, DEBOUNCE_ESCRITURA_MS),
    );
    return Promise.resolve();
  }

  async function barrerCarpetas(gen: number): Promise<void> {
    for (const nombre of [...get().pendingFolderDeletes]) {
      if (gen !== generacion) return;
      const prefijo = `${nombre}/`;
      const ocupada = get().notes.some(
        (n) => n.pendingDeletePath?.startsWith(prefijo) || n.remoteFile?.startsWith(prefijo),
      );
      if (ocupada) continue;
      try {
        const entradas = await zona.listar(nombre);
        if (gen !== generacion) return;
        if (entradas.length > 0) continue;
        await zona.borrar(nombre);
        if (gen !== generacion) return;
        cambiar((s) => ({ pendingFolderDeletes: s.pendingFolderDeletes.filter((x) => x !== nombre) }));
      } catch {
        /* stays pending */
      }
    }
  }

  function copiaEnConflicto(id: string, textoRemoto: string) {
    const n = nota(id);
    if (!n || !n.remoteFile) return;
    const ahora = ahoraIso();
    const copia: VozedavNote = {
      ...n,
      id: nuevoIdConflicto(reloj.ahora()),
      title: i18n.t("vozedav:workspace.conflictCopyTitle", { title: n.title }),
      remoteFile: null,
      syncing: true,
      syncError: false,
      localRevision: 1,
      syncedRevision: 0,
      remoteContentHash: null,
      pendingDeletePath: null,
      desiredFilename: null,
      conflict: true,
      documentId: newDocumentId(),
      documentIdPersisted: false,
      updatedAt: ahora,
    };
    const leida = noteFromFile(n, textoRemoto, n.remoteFile, n.folderId, nombreDeRuta(n.remoteFile), ahora);
    cambiar((s) => ({
      notes: s.notes.flatMap((x) => (x.id === id ? [copia, leida] : [x])),
      activeNoteId: s.activeNoteId === id ? copia.id : s.activeNoteId,
    }));
    void programar(copia.id, true);
  }

  async function escribirNota(id: string, gen: number): Promise<void> {
    const vigente = () => gen === generacion && tenant !== null;
    if (!vigente()) return;
    let n = nota(id);
    if (!n) return;

    if (n.pendingDeletePath) {
      // A move is finished only once the new file is known to hold what was written.
      try {
        if (!n.remoteFile || !n.remoteContentHash) throw new Error("move destination is not confirmed");
        const texto = await zona.leer(n.remoteFile);
        if (!vigente()) return;
        if (contentHash(texto) !== n.remoteContentHash) throw new Error("move destination changed");
        await zona.borrar(n.pendingDeletePath);
        if (!vigente() || !nota(id)) return;
        cambiarNota(id, (x) => ({ ...x, pendingDeletePath: null, syncError: false }));
        await barrerCarpetas(gen);
      } catch {
        if (vigente() && nota(id)) fallo(id);
        return;
      }
      if (!vigente()) return;
      n = nota(id);
      if (!n) return;
    }

    try {
      const carpeta = nombreCarpeta(n.folderId);
      const actual = n.remoteFile;
      const entradas = await zona.listar(carpeta);
      if (!vigente()) return;
      n = nota(id);
      if (!n) return;
      const tomados = entradas.filter((e) => !e.is_directory && enCarpeta(carpeta, e.name) !== actual).map((e) => e.name);
      let nombre = n.desiredFilename ?? (actual ? nombreDeRuta(actual) : null);
      if (!nombre || tomados.includes(nombre)) nombre = uniqueNoteFileName(n.title, tomados);
      const nueva = enCarpeta(carpeta, nombre);
      const texto = noteFileText(n);
      const revision = n.localRevision;
      const deseado = n.desiredFilename;

      if (actual) {
        const remoto = await zona.leer(actual);
        if (!vigente()) return;
        const h = contentHash(remoto);
        const base = nota(id)?.remoteContentHash ?? null;
        if ((base && h !== base) || (!base && h !== contentHash(texto))) {
          copiaEnConflicto(id, remoto);
          return;
        }
      }

      await zona.escribir(nueva, texto);
      if (!vigente() || !nota(id)) return;
      const vieja = actual && actual !== nueva ? actual : null;
      cambiarNota(id, (x) => ({
        ...x,
        remoteFile: nueva,
        syncedRevision: Math.min(x.localRevision, Math.max(x.syncedRevision, revision)),
        remoteContentHash: contentHash(texto),
        pendingDeletePath: vieja,
        // A rename asked for while this write ran is applied by the next one.
        desiredFilename: x.desiredFilename === deseado ? null : x.desiredFilename,
        documentIdPersisted: x.documentIdPersisted || x.documentId === n!.documentId,
        syncError: false,
        syncing: x.localRevision > revision || vieja !== null,
      }));

      if (vieja) {
        try {
          await zona.borrar(vieja);
        } catch {
          if (vigente() && nota(id)) fallo(id);
          return;
        }
        if (!vigente() || !nota(id)) return;
        cambiarNota(id, (x) => ({ ...x, pendingDeletePath: null, syncing: esNotaSucia(x), syncError: false }));
      }
      await barrerCarpetas(gen);
      const despues = nota(id);
      if (vigente() && despues && esNotaSucia(despues)) void programar(id, true);
    } catch {
      if (vigente() && nota(id)) fallo(id);
    }
  }

  const marcarYEscribir = (ids: string[]) => Promise.all(ids.map((id) => programar(id, true)));

  // ---- tasks ----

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
      if (tarea(id)) fusionar(id, r);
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
      if (tarea(id)) cambiarTarea(id, (x) => ({ ...x, ...antes, syncing: false, syncError: true }));
    }
  }

  let tirandoTareas = false;

  return {
    ...estadoVacio(),

    setActiveNoteId: (id) => set({ activeNoteId: id }),
    setActiveFolderId: (id) => set({ activeFolderId: id }),
    setSearchQuery: (q) => set({ searchQuery: q }),

    setNotesTenant(nuevo) {
      if (nuevo === tenant) return;
      generacion++;
      for (const m of temporizadores.values()) reloj.quitar(m);
      temporizadores.clear();
      cadenas.clear();
      tenant = nuevo;
      const espacio = leerEspacio(nuevo);
      set({
        ...espacio,
        notesTenantId: nuevo,
        notesSyncing: false,
        activeNoteId: espacio.notes[0]?.id ?? null,
        activeFolderId: null,
        searchQuery: "",
      });
      if (!nuevo) return;
      for (const n of espacio.notes) {
        if (esNotaSucia(n) || n.pendingDeletePath) void programar(n.id, true);
      }
      void barrerCarpetas(generacion);
    },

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
      const gen = generacion;
      const raiz = await zona.listar(null);
      if (raiz.some((e) => e.is_directory && e.name === nuevo)) throw new Error("workspace name collision");
      await zona.crearCarpeta(nuevo);
      if (gen !== generacion) return;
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
      const gen = generacion;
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

    async syncNotesWithRemote() {
      if (get().notesSyncing || !tenant) return;
      const gen = generacion;
      const vigente = () => gen === generacion;
      set({ notesSyncing: true });
      try {
        await marcarYEscribir(get().notes.filter((n) => n.pendingDeletePath).map((n) => n.id));
        if (!vigente()) return;
        await barrerCarpetas(gen);
        if (!vigente()) return;

        const raiz = await zona.listar(null);
        if (!vigente()) return;
        let completo = true;
        const carpetasRemotas = raiz.filter((e) => e.is_directory).map((e) => e.name);
        const nuevas = carpetasRemotas
          .filter((nombre) => !get().folders.some((f) => f.name === nombre))
          .map((nombre): VozedavFolder => ({ id: nuevoIdCarpeta(reloj.ahora()), name: nombre, expanded: true }));

        const remotos: { path: string; name: string; folderName: string | null }[] = raiz
          .filter((e) => !e.is_directory)
          .map((e) => ({ path: e.name, name: e.name, folderName: null }));
        for (const carpeta of carpetasRemotas) {
          try {
            const dentro = await zona.listar(carpeta);
            if (!vigente()) return;
            for (const e of dentro) {
              if (!e.is_directory) remotos.push({ path: `${carpeta}/${e.name}`, name: e.name, folderName: carpeta });
            }
          } catch {
            if (!vigente()) return;
            completo = false;
          }
        }
        if (nuevas.length) cambiar((s) => ({ folders: [...s.folders, ...nuevas] }));

        for (const r of remotos) {
          if (get().notes.some((n) => n.pendingDeletePath === r.path)) continue;
          let texto: string;
          try {
            texto = await zona.leer(r.path);
          } catch {
            if (!vigente()) return;
            completo = false;
            continue;
          }
          if (!vigente()) return;
          const folderId = r.folderName === null ? null : (get().folders.find((f) => f.name === r.folderName)?.id ?? null);
          const n = get().notes.find((x) => x.remoteFile === r.path);
          if (!n) {
            const nueva = noteFromFile(undefined, texto, r.path, folderId, r.name, ahoraIso());
            cambiar((s) => (s.notes.some((x) => x.remoteFile === r.path) ? {} : { notes: [nueva, ...s.notes] }));
          } else if (contentHash(texto) === n.remoteContentHash || n.syncing) {
            continue;
          } else if (esNotaSucia(n)) {
            copiaEnConflicto(n.id, texto);
          } else {
            cambiarNota(n.id, (x) => noteFromFile(x, texto, r.path, folderId, r.name, ahoraIso()));
          }
        }

        if (completo) {
          const listados = new Set(remotos.map((r) => r.path));
          for (const n of [...get().notes]) {
            if (!n.remoteFile || listados.has(n.remoteFile) || n.pendingDeletePath || n.syncing) continue;
            if (esNotaSucia(n)) {
              cambiarNota(n.id, (x) => ({
                ...x,
                title: i18n.t("vozedav:workspace.recoveredCopyTitle", { title: x.title }),
                remoteFile: null,
                remoteContentHash: null,
                pendingDeletePath: null,
                desiredFilename: null,
                conflict: true,
                localRevision: x.localRevision + 1,
                syncing: true,
                syncError: false,
              }));
              void programar(n.id, true);
            } else {
              cambiar((s) => {
                const notes = s.notes.filter((x) => x.id !== n.id);
                return { notes, activeNoteId: s.activeNoteId === n.id ? (notes[0]?.id ?? null) : s.activeNoteId };
              });
            }
          }
        }

        for (const f of get().folders) {
          if (!carpetasRemotas.includes(f.name)) zona.crearCarpeta(f.name).catch(() => {});
        }
        for (const n of get().notes) {
          if ((!n.remoteFile || esNotaSucia(n)) && !cadenas.has(n.id)) void programar(n.id, true);
        }
      } catch {
        /* the next pull tries again */
      } finally {
        if (vigente()) set({ notesSyncing: false });
      }
    },

    // ---- tasks ----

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
});

/** For tests: forget the bound account, its timers and chains, and reload the tasks. */
export function reiniciarVozedav() {
  generacion++;
  for (const m of temporizadores.values()) reloj.quitar(m);
  temporizadores.clear();
  cadenas.clear();
  tenant = null;
  useVozedavStore.setState(estadoVacio());
}
