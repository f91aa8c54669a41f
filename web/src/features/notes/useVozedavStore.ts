// The notes and tasks of the workspace. Pages live as Markdown files in the agent's
// exchange area ("notas"); the page keeps a working copy per account in local storage so
// it opens at once and can be edited while a write is on its way. Tasks mirror the agent's
// kanban board. Nothing typed is ever dropped: a failed write keeps the page dirty and
// marked, a file changed on both sides gives two pages, a half-done move leaves two files.
//
// The store is put together from the parts under ./store/: the working copy (persistence), the
// writes of a page to its file (noteWrites), the user's page and folder actions (noteActions),
// the read back from the agent (remoteSync) and the kanban tasks (taskBoard), beside the clock, the
// exchange area and the bound account they share.
import { create } from "zustand";
import { esNotaSucia } from "./notes";
import { cambiarVinculo, vinculo } from "./store/binding";
import { crearAyudas } from "./store/changes";
import type { VozedavState } from "./store/model";
import { crearAccionesNotas } from "./store/noteActions";
import { crearEscrituras } from "./store/noteWrites";
import { leerEspacio, leerTareas } from "./store/persistence";
import { crearSincronizacion } from "./store/remoteSync";
import { crearAccionesTareas } from "./store/taskBoard";

export { ahoraVozedav, DEBOUNCE_ESCRITURA_MS, usarRelojVozedav, type RelojVozedav } from "./store/clock";
export type { VozedavState } from "./store/model";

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
  const ayudas = crearAyudas(set, get);
  const escrituras = crearEscrituras(ayudas);
  const { programar, barrerCarpetas } = escrituras;

  return {
    ...estadoVacio(),

    setActiveNoteId: (id) => set({ activeNoteId: id }),
    setActiveFolderId: (id) => set({ activeFolderId: id }),
    setSearchQuery: (q) => set({ searchQuery: q }),

    setNotesTenant(nuevo) {
      if (nuevo === vinculo.tenant) return;
      cambiarVinculo(nuevo);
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
      void barrerCarpetas(vinculo.generacion);
    },

    ...crearAccionesNotas(ayudas, escrituras),
    ...crearSincronizacion(ayudas, escrituras),
    ...crearAccionesTareas(ayudas),
  };
});

/** For tests: forget the bound account, its timers and chains, and reload the tasks. */
export function reiniciarVozedav() {
  cambiarVinculo(null);
  useVozedavStore.setState(estadoVacio());
}
