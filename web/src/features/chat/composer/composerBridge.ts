// What other parts of the chat screen push into the composer: a draft to put in the field,
// a quote to answer, and the attachments waiting for the next message.
import { create } from "zustand";
import type { AdaptadorComposer } from "../engine/core";
import { checkAttachmentLimits, type AdjuntoComposer } from "./attachments";
import { draftKey, readDraft, writeDraft } from "./savedDrafts";
import { sinDevuelto, unirTextos } from "./text";

export interface BorradorExterno {
  texto: string;
  seleccion?: { inicio: number; fin: number } | null;
  /** Changes on every push, so the same text can be pushed twice. */
  vez: number;
  /** The conversation it is meant for, when that one is still being opened: the field takes it
   * only once it shows that conversation, after its own stored draft has been read. */
  sesion?: string | null;
  /** Added after what the field holds instead of replacing it. */
  anadir?: boolean;
  /** Joined to what the field holds by a blank line (a text given back to the user). */
  unir?: boolean;
  /** Taken out of the field again when it still ends with it (a given-back text sent after all). */
  retirar?: boolean;
}

interface Estado {
  externalDraft: BorradorExterno | null;
  quotedText: string | null;
  adjuntos: AdjuntoComposer[];
  usuario: string | null;
  /** The conversation whose field takes the focus once it shows (a new conversation's). */
  focoPara: string | null;
  enfocar(sesion: string): void;
  ponerBorrador(
    texto: string,
    seleccion?: { inicio: number; fin: number } | null,
    sesion?: string | null,
    anadir?: boolean,
    unir?: boolean,
    retirar?: boolean,
  ): void;
  citar(texto: string | null): void;
  anadirAdjuntos(a: AdjuntoComposer[]): void;
  quitarAdjunto(id: string): void;
  quitarAdjuntos(ids: string[]): void;
  vaciarAdjuntos(): void;
  alternarEtiquetaDeAdjunto(id: string, tagId: string): void;
}

let vez = 0;

export const useComposerPuente = create<Estado>((set, get) => ({
  externalDraft: null,
  quotedText: null,
  adjuntos: [],
  usuario: null,
  focoPara: null,
  enfocar: (sesion) => set({ focoPara: sesion }),
  ponerBorrador: (texto, seleccion, sesion, anadir, unir, retirar) =>
    set({
      externalDraft: {
        texto,
        seleccion: seleccion ?? null,
        vez: ++vez,
        sesion: sesion ?? null,
        anadir: !!anadir,
        unir: !!unir,
        retirar: !!retirar,
      },
    }),
  citar: (texto) => set({ quotedText: texto && texto.trim() ? texto : null }),
  anadirAdjuntos: (a) => set((s) => ({ adjuntos: [...s.adjuntos, ...a] })),
  quitarAdjunto: (id) => get().quitarAdjuntos([id]),
  quitarAdjuntos: (ids) => {
    const fuera = get().adjuntos.filter((a) => ids.includes(a.id));
    for (const a of fuera) if (a.preview?.startsWith("blob:")) URL.revokeObjectURL(a.preview);
    set((s) => ({ adjuntos: s.adjuntos.filter((a) => !ids.includes(a.id)) }));
  },
  vaciarAdjuntos: () => get().quitarAdjuntos(get().adjuntos.map((a) => a.id)),
  alternarEtiquetaDeAdjunto: (id, tagId) =>
    set((s) => ({
      adjuntos: s.adjuntos.map((a) =>
        a.id === id ? { ...a, tagIds: a.tagIds.includes(tagId) ? a.tagIds.filter((x) => x !== tagId) : [...a.tagIds, tagId] } : a,
      ),
    })),
}));

/** The composer as the chat engine sees it. */
export const adaptadorComposer: AdaptadorComposer = {
  pendientes: () => useComposerPuente.getState().adjuntos,
  quitar: (ids) => useComposerPuente.getState().quitarAdjuntos(ids),
  ponerTexto: (texto) => useComposerPuente.getState().ponerBorrador(texto),
  anadirTexto: (texto, sesion) => useComposerPuente.getState().ponerBorrador(texto, null, sesion, false, true),
  limpiarBorradorExterno: () => useComposerPuente.setState({ externalDraft: null, quotedText: null }),
  guardarBorrador: (sessionId, texto) => {
    const clave = draftKey(useComposerPuente.getState().usuario, sessionId);
    writeDraft(clave, unirTextos(readDraft(clave), texto));
  },
  retirarTexto: (texto, sesion) => {
    useComposerPuente.getState().ponerBorrador(texto, null, sesion, false, false, true);
    // The field may not show it yet: its stored draft must not bring the text back either.
    const clave = draftKey(useComposerPuente.getState().usuario, sesion);
    const guardado = readDraft(clave);
    if (guardado) writeDraft(clave, sinDevuelto(guardado, texto));
  },
  aceptaAdjunto: (a) => checkAttachmentLimits([], [a]).aceptados.length === 1,
};
