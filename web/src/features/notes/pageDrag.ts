// Pages are dragged from the sidebar and the overview onto a space row of the sidebar.
import { useState, type DragEvent, type KeyboardEvent } from "react";
import type { VozedavNote } from "./notes";
import { useVozedavStore } from "./useVozedavStore";
import { arrastraPagina, empezarArrastre, notaSoltada, puedeMoverA, terminarArrastre } from "./notesView";

export const alF2 = (accion: () => void) => (e: KeyboardEvent) => {
  if (e.key !== "F2") return;
  e.preventDefault();
  accion();
};

/** What makes a page row or card draggable, and renamed with F2 or a double click. */
export function propsDePagina(n: VozedavNote, renombrar: (n: VozedavNote) => void) {
  return {
    draggable: !n.syncing,
    onDragStart: (e: DragEvent) => {
      if (n.syncing) return e.preventDefault();
      empezarArrastre(e.dataTransfer, n.id);
    },
    onDragEnd: terminarArrastre,
    onKeyDown: alF2(() => renombrar(n)),
  };
}

/** A space row (or "no space", `espacio` null) as a drop target, lit while a page is over it. */
export function useDestinoArrastre(espacio: string | null) {
  const [encima, setEncima] = useState(false);
  const props = {
    "data-destino-sobre": encima ? "1" : undefined,
    onDragOver: (e: DragEvent) => {
      if (!arrastraPagina(e.dataTransfer)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
      setEncima(true);
    },
    onDragLeave: (e: DragEvent) => {
      if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setEncima(false);
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setEncima(false);
      const id = notaSoltada(e.dataTransfer);
      terminarArrastre();
      const st = useVozedavStore.getState();
      if (id && puedeMoverA(st.notes.find((n) => n.id === id), espacio)) st.moveNoteToFolder(id, espacio);
    },
  };
  return props;
}
