// Rules of the workspace's overview and sidebar: which pages a view shows, the short text a
// card shows of a page, its date, and the data a dragged page carries.
import { matchesSearch, tieneEtiqueta, type VozedavFolder, type VozedavNote } from "./notes";

export type VistaNotas = "home" | "recent" | "pinned" | "space";

/** Pages the home view lists under "pick up where you left off". */
export const RECIENTES_EN_INICIO = 8;

const LARGO_LEIDO = 1200;
const LARGO_EXTRACTO = 180;

/** The page's opening as plain text: no Markdown marks, links and images by their text. */
export function noteExcerpt(content: string): string {
  const texto = Array.from(content).slice(0, LARGO_LEIDO).join("")
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/<[^>]*>/g, "")
    // A task item's box: "- [ ] llamar", "* [x] hecho".
    .replace(/^([>\s]*(?:[-*+]|\d+[.)])[ \t]+)\[[ xX]\](?=\s|$)/gm, "$1")
    .replace(/^[#>*\-\s]+/gm, "")
    .replace(/[`*_~]/g, "")
    .replace(/\s+/g, " ")
    .trim();
  return Array.from(texto).slice(0, LARGO_EXTRACTO).join("");
}

const instante = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? -Infinity : t;
};

export interface FiltroVista {
  vista: VistaNotas;
  /** The selected space in the "space" view; null there means the pages without a space. */
  espacio: string | null;
  etiqueta: string | null;
  busqueda: string;
}

/** The pages a view lists, the most recently changed first. */
export function paginasDeVista(notes: VozedavNote[], f: FiltroVista): VozedavNote[] {
  return notes
    .filter(
      (n) =>
        (f.vista !== "space" || n.folderId === f.espacio) &&
        (f.vista !== "pinned" || n.pinned) &&
        (!f.etiqueta || tieneEtiqueta(n, f.etiqueta)) &&
        matchesSearch(n, f.busqueda),
    )
    .sort((a, b) => instante(b.updatedAt) - instante(a.updatedAt));
}

/** The name of a page's space, or `sinEspacio` for none (or one that is gone). */
export const nombreDeEspacio = (folders: VozedavFolder[], id: string | null, sinEspacio: string) =>
  (id && folders.find((f) => f.id === id)?.name) || sinEspacio;

/** Day and short month in the interface language; nothing for a date that cannot be read. */
export function fechaCorta(iso: string, idioma: string): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return "";
  const opciones = { day: "numeric", month: "short" } as const;
  try {
    return new Intl.DateTimeFormat(idioma, opciones).format(t);
  } catch {
    return new Intl.DateTimeFormat("es", opciones).format(t);
  }
}

// ---- dragging a page ----

export const TIPO_ARRASTRE_NOTA = "application/x-kav-vozedav-note-id";
const PREFIJO_TEXTO = "kav-note:";

// Some web views hide custom types until the drop, so the page remembers what it dragged.
let arrastrada: string | null = null;

export function empezarArrastre(dt: DataTransfer, id: string) {
  dt.setData(TIPO_ARRASTRE_NOTA, id);
  dt.setData("text/plain", PREFIJO_TEXTO + id);
  dt.effectAllowed = "move";
  arrastrada = id;
}

export function terminarArrastre() {
  arrastrada = null;
}

/** Whether what is being dragged over a target can be a page (its data may still be hidden). */
export function arrastraPagina(dt: DataTransfer | null): boolean {
  return arrastrada !== null || (dt !== null && Array.from(dt.types).includes(TIPO_ARRASTRE_NOTA));
}

/** The id of the dropped page, from its own type, its text form, or what this page dragged. */
export function notaSoltada(dt: DataTransfer | null): string | null {
  const propia = dt?.getData(TIPO_ARRASTRE_NOTA);
  if (propia) return propia;
  const texto = dt?.getData("text/plain") ?? "";
  if (texto.startsWith(PREFIJO_TEXTO) && texto.length > PREFIJO_TEXTO.length) return texto.slice(PREFIJO_TEXTO.length);
  return arrastrada;
}

/** A page moves to a space only when it is not there already and no write of it is under way. */
export const puedeMoverA = (n: Pick<VozedavNote, "folderId" | "syncing"> | undefined, espacio: string | null) =>
  !!n && !n.syncing && n.folderId !== espacio;
