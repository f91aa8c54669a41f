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
  /** Added to the draft instead of replacing it (a web quote that no open composer took). */
  anadir?: boolean;
}

export function emitirEnPagina<T>(nombre: string, detalle?: T) {
  window.dispatchEvent(new CustomEvent(nombre, { detail: detalle }));
}

// A prompt handed over while no chat screen listens (the wizard closes before the lazily loaded
// chat screen has mounted on a slow machine) waits here for the screen instead of being lost.
let promptEnEspera: DetalleComponerPrompt | null = null;

export function entregarPrompt(detalle: DetalleComponerPrompt) {
  const tomado = !window.dispatchEvent(new CustomEvent(EVENTOS_PAGINA.componerPrompt, { detail: detalle, cancelable: true }));
  if (tomado) promptEnEspera = null;
  // Texts to add to the draft pile up while they wait; a prompt replaces whatever waited.
  else if (detalle.anadir && promptEnEspera?.anadir) promptEnEspera = { ...detalle, text: `${promptEnEspera.text}\n\n${detalle.text}` };
  else promptEnEspera = detalle;
}

/** Listens for prompts handed to the composer, taking first the one that came before the listener. */
export function escucharPrompts(tomar: (d: DetalleComponerPrompt) => void): () => void {
  const alPrompt = (e: Event) => {
    e.preventDefault();
    const d = (e as CustomEvent<DetalleComponerPrompt | undefined>).detail;
    if (d) tomar(d);
  };
  window.addEventListener(EVENTOS_PAGINA.componerPrompt, alPrompt);
  const enEspera = promptEnEspera;
  promptEnEspera = null;
  if (enEspera) tomar(enEspera);
  return () => window.removeEventListener(EVENTOS_PAGINA.componerPrompt, alPrompt);
}
