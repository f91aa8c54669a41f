// Reading a conversation back, page by page, from its newest end. The agent counts its pages
// from the newest message, so a page asked for while the conversation grows, or while another
// page is on its way, comes shifted: an offset alone never says where a page belongs. Each page
// is therefore asked to reach the oldest message already held (the anchor) and is taken only
// when it does, which makes what it brings the messages right before it, whatever moved meanwhile.
import type { Message } from "../engine/types";
import { esBurbujaLocal } from "./text";

/** The oldest stored message held and how far, at least, the agent holds it from its newest end. */
export interface Ancla {
  id: string;
  offset: number;
}

export interface Lectura {
  /** The messages right before the anchor, oldest first. */
  nuevos: Message[];
  /** Where the oldest of them stands, at least, counted from the newest end. */
  offset: number;
  /** Nothing older was found: the conversation's start is held. */
  fin: boolean;
  /**
   * The page was shorter than asked for: most likely the start, but an agent that leaves out
   * rows it holds (tool rows) answers short pages too, so the next page is read to be sure.
   */
  corta?: boolean;
}

export type PedirPagina = (offset: number) => Promise<Message[]>;

// A page that still does not reach the anchor after this many reads (an agent whose
// conversation shrank, or one that ignores the offset) is a failed read, not an empty one.
const INTENTOS = 8;

export class PaginaSinAncla extends Error {
  constructor() {
    super("las páginas anteriores no enlazan con los mensajes cargados");
  }
}

/**
 * The anchor of the next older page: the oldest stored message of the older part, else of the
 * current list. Its offset is never more than the true one: every stored message held after it
 * stands between it and the newest end (the agent may hold more, such as tool rows never shown),
 * and a conversation that grew since only holds it further back.
 */
export function anclaDe(antiguos: Message[], actuales: Message[], previa: Ancla | null): Ancla | null {
  const guardados = [...antiguos, ...actuales].filter((m) => !esBurbujaLocal(m));
  const primero = guardados[0];
  if (!primero) return null;
  const detras = new Set(guardados.map((m) => m.id)).size - 1;
  const offset = previa?.id === primero.id ? Math.max(previa.offset, detras) : detras;
  return { id: primero.id, offset };
}

/**
 * Reads the page that ends at the anchor. `conocidos` are the ids already held. A page that does
 * not hold the anchor is read again further back or further forward, a bounded number of times.
 */
export async function leerAnteriores(pedir: PedirPagina, ancla: Ancla, conocidos: ReadonlySet<string>, limite: number): Promise<Lectura> {
  let offset = ancla.offset;
  let enCabeza = false;
  for (let intento = 0; intento < INTENTOS; intento++) {
    const pagina = await pedir(offset);
    const i = pagina.findIndex((m) => m.id === ancla.id);
    if (i > 0) {
      const nuevos = pagina.slice(0, i).filter((m) => !conocidos.has(m.id) && !esBurbujaLocal(m));
      // Each message of the page after the oldest one stands between it and the newest end.
      return { nuevos, offset: offset + pagina.length - 1, fin: false, corta: pagina.length < limite };
    }
    if (i === 0) {
      const detras = pagina.length - 1;
      // Nothing before the anchor in a page that ends at it, or in one that holds every
      // message at once (an agent that does not page): the start is held. A short page that
      // still begins at the anchor after the step past its newer messages is the start too:
      // a conversation growing as fast as the steps would otherwise be chased to the end.
      if (detras === 0 || pagina.length > limite || (enCabeza && pagina.length < limite)) return { nuevos: [], offset, fin: true };
      enCabeza = true;
      offset += detras;
      continue;
    }
    if (pagina.length === 0) return { nuevos: [], offset, fin: true };
    // The anchor's offset is a lower bound, so a full page without it lies after it: the
    // conversation grew by more than the margin (the page may then hold only messages newer
    // than any held), and the anchor stands at least a whole page further back. Only a short
    // page, the conversation's oldest, without it lies before it: the offset overshot.
    if (pagina.length >= limite || pagina.some((m) => conocidos.has(m.id))) offset += limite;
    else if (offset === 0) break;
    else offset = Math.max(0, offset - (limite - 1));
  }
  throw new PaginaSinAncla();
}

export interface Anteriores {
  antiguos: Message[];
  ancla: Ancla | null;
  fin: boolean;
  /** The last page came short: the next one is read at once, to end the reading if it is the start. */
  comprobar?: boolean;
}

/**
 * Puts a read page in front of the older part, or gives null when the anchor it was read for is
 * no longer the oldest message held (another page came first, or the older part was started
 * over): such a page is dropped and the next one asked for from where the list now begins.
 */
export function aplicarLectura(actual: Anteriores, actuales: Message[], pedida: Ancla, lectura: Lectura): Anteriores | null {
  const ahora = anclaDe(actual.antiguos, actuales, actual.ancla);
  if (!ahora || ahora.id !== pedida.id) return null;
  const ya = new Set([...actual.antiguos, ...actuales].map((m) => m.id));
  const nuevos = lectura.nuevos.filter((m) => !ya.has(m.id));
  // A page that brings nothing new ends the reading: asking again would bring the same.
  if (!nuevos.length) return { ...actual, ancla: ahora, fin: true, comprobar: false };
  const ancla = nuevos[0].id === lectura.nuevos[0]?.id ? { id: nuevos[0].id, offset: lectura.offset } : null;
  return { antiguos: [...nuevos, ...actual.antiguos], ancla, fin: false, comprobar: lectura.corta === true };
}
