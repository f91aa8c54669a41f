// In-page events between screens (window CustomEvents, not IPC).
export const EVENTOS_PAGINA = {
  componerPrompt: "kav:compose-prompt",
  anadirAlBorrador: "kav:anadir-al-borrador",
  abrirNotas: "kav:open-notes",
  abrirKanban: "kav:open-kanban",
  mostrarVisual: "kav:show-visual",
} as const;

export interface DetalleComponerPrompt {
  text: string;
  seleccion?: { inicio: number; fin: number };
  enEstaConversacion?: boolean;
}

export function emitirEnPagina<T>(nombre: string, detalle?: T) {
  window.dispatchEvent(new CustomEvent(nombre, { detail: detalle }));
}
