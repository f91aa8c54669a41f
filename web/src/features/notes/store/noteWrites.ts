// Writing a page to its file: one chain of writes per page, debounced; a move is finished only once its
// new file is confirmed, a file changed on both sides gives a conflict copy, and emptied folders go.
import i18n from "../../../platform/i18n";
import {
  contentHash,
  esNotaSucia,
  newDocumentId,
  noteFileText,
  noteFromFile,
  nuevoIdConflicto,
  uniqueNoteFileName,
  type VozedavNote,
} from "../notes";
import { cadenas, temporizadores, vinculo } from "./binding";
import type { Ayudas } from "./changes";
import { ahoraIso, DEBOUNCE_ESCRITURA_MS, reloj } from "./clock";
import { enCarpeta, nombreDeRuta, zona } from "./exchange";

export function crearEscrituras({ get, cambiar, nota, cambiarNota, nombreCarpeta, fallo }: Ayudas) {
  function encadenar(id: string): Promise<void> {
    const gen = vinculo.generacion;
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
      if (gen !== vinculo.generacion) return;
      const prefijo = `${nombre}/`;
      const ocupada = get().notes.some(
        (n) => n.pendingDeletePath?.startsWith(prefijo) || n.remoteFile?.startsWith(prefijo),
      );
      if (ocupada) continue;
      try {
        const entradas = await zona.listar(nombre);
        if (gen !== vinculo.generacion) return;
        if (entradas.length > 0) continue;
        await zona.borrar(nombre);
        if (gen !== vinculo.generacion) return;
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
    const vigente = () => gen === vinculo.generacion && vinculo.tenant !== null;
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

  return { programar, barrerCarpetas, copiaEnConflicto, marcarYEscribir };
}

export type Escrituras = ReturnType<typeof crearEscrituras>;
