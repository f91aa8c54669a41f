// The working copy in local storage: the tasks, and the pages and folders per account.
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { normalizarCarpeta, normalizarNota, type VozedavFolder, type VozedavNote } from "../notes";
import { normalizarTarea, type VozedavTask } from "../tasks";
import { vinculo } from "./binding";
import { ahoraIso } from "./clock";
import type { VozedavState } from "./model";

export function leerTareas(): VozedavTask[] {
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

export function leerEspacio(t: string | null): Pick<VozedavState, "folders" | "notes" | "pendingFolderDeletes"> {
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

/** Writes the working copy: the tasks, and the bound account's pages and folders. */
export function guardarCopia(s: VozedavState) {
  escribirLocal(CLAVES_LOCALES.tareas, JSON.stringify({ tasks: s.tasks }));
  if (vinculo.tenant) {
    escribirLocal(
      CLAVES_LOCALES.notas(encodeURIComponent(vinculo.tenant)),
      JSON.stringify({ folders: s.folders, notes: s.notes, pendingFolderDeletes: s.pendingFolderDeletes }),
    );
  }
}
