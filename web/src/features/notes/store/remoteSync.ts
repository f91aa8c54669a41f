// Reading the exchange area back: new and changed files become pages, a page whose file went keeps what
// was typed as a recovered copy, and whatever is still unwritten is written.
import i18n from "../../../platform/i18n";
import { contentHash, esNotaSucia, noteFromFile, nuevoIdCarpeta, type VozedavFolder } from "../notes";
import { cadenas, vinculo } from "./binding";
import type { Ayudas } from "./changes";
import { ahoraIso, reloj } from "./clock";
import { zona } from "./exchange";
import type { VozedavState } from "./model";
import type { Escrituras } from "./noteWrites";

export function crearSincronizacion(
  { set, get, cambiar, cambiarNota }: Ayudas,
  { programar, barrerCarpetas, copiaEnConflicto, marcarYEscribir }: Escrituras,
): Pick<VozedavState, "syncNotesWithRemote"> {
  return {
    async syncNotesWithRemote() {
      if (get().notesSyncing || !vinculo.tenant) return;
      const gen = vinculo.generacion;
      const vigente = () => gen === vinculo.generacion;
      set({ notesSyncing: true });
      try {
        await marcarYEscribir(get().notes.filter((n) => n.pendingDeletePath).map((n) => n.id));
        if (!vigente()) return;
        await barrerCarpetas(gen);
        if (!vigente()) return;

        // Each page's file as it stood when the listing was asked for: a page first written (or
        // renamed) while the listing was on its way is not in it, and is no page gone from the agent.
        const archivoAlListar = new Map(get().notes.map((n) => [n.id, n.remoteFile]));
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
            if (archivoAlListar.get(n.id) !== n.remoteFile) continue;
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
  };
}
