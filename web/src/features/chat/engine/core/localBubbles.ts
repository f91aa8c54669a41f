// Where this window's bubbles stand in a delivered list, and whether the list holds them already.
import { textoFueraDeBanda } from "../events";
import { userMessageKey } from "../messageText";
import type { Message } from "../types";
import type { BurbujaSinGuardar } from "./state";

/** Where a local bubble stands: after the stored message with this key. */
export const anclaDe = (m: Message | undefined) => (m ? userMessageKey(m.enviado ?? m.content) : undefined);

/**
 * A list with one more local bubble at its end; a reply stands before the steering texts sent
 * into it, where they were drawn while it was written.
 */
export function conLocal(lista: Message[], m: Message): Message[] {
  let i = lista.length;
  if (m.role !== "user") while (i > 0 && lista[i - 1].indicacion) i--;
  return [...lista.slice(0, i), m, ...lista.slice(i)];
}

/**
 * The delivered list with the local bubbles it does not hold yet: a stopped reply right after the
 * message it answered (the one already there when it stopped, else the first after), a steer
 * after the reply of the message its turn answered, a stopped
 * turn's bubble with no such message before what was shown after it, or at the start when what
 * was shown after it is older than the delivered list (the newest page of a long conversation),
 * the rest at the end in the order they were added.
 */
export function conLocales(entregados: Message[], faltan: BurbujaSinGuardar[]): Message[] {
  const lista = [...entregados];
  const alFinal: Message[] = [];
  // The bubbles put before the delivered list, in the order they were added.
  let alPrincipio = 0;
  for (const b of faltan) {
    const i = b.ancla !== undefined ? posicionDelAncla(b, lista) : -1;
    if (i >= 0 && b.m.indicacion) {
      // A steer stands after what its turn answered, and after the turn's earlier steers.
      let j = i + 1;
      while (j < lista.length && (lista[j].role !== "user" || lista[j].indicacion)) j++;
      lista.splice(j, 0, b.m);
      if (i < alPrincipio) alPrincipio++;
    } else if (i >= 0) {
      lista.splice(i + 1, 0, b.m);
      if (i < alPrincipio) alPrincipio++;
    } else if (b.antesDe !== undefined && lista.some((m) => m.id === b.antesDe))
      lista.splice(lista.findIndex((m) => m.id === b.antesDe), 0, b.m);
    // What followed it has left the delivered list for the older pages: so has its place. Put
    // at the end, it would stand after the newest turn, where the user never sent it.
    else if (b.antesDe !== undefined) lista.splice(alPrincipio++, 0, b.m);
    else alFinal.push(b.m);
  }
  return alFinal.reduce(conLocal, lista);
}

/** Where the message a local bubble is anchored to stands in a delivered list, or -1. */
function posicionDelAncla(b: BurbujaSinGuardar, lista: Message[]): number {
  const previos = new Set(b.previos);
  const candidatos = lista
    .map((m, j) => [m, j] as const)
    .filter(([m]) => m.role === "user" && !m.indicacion && userMessageKey(m.enviado ?? m.content) === b.ancla);
  const ya = candidatos.filter(([m]) => previos.has(m.id)).at(-1);
  const despues = candidatos.find(([m]) => !previos.has(m.id));
  return (ya ?? despues)?.[1] ?? -1;
}

/**
 * The agent's copy of a stopped reply can only be the reply stored right after the message it
 * answered, holding at least what the user saw: a later turn's reply that starts the same way
 * (an agent that greets alike every time) is no copy of it.
 */
function copiaDeDetenida(b: BurbujaSinGuardar, entregados: Message[]): Message | undefined {
  const i = posicionDelAncla(b, entregados);
  if (i < 0) return undefined;
  const contenido = b.m.content.trim();
  for (const x of entregados.slice(i + 1)) {
    if (x.role === "user" && !x.indicacion && !textoFueraDeBanda(x.content)) return undefined;
    if (x.role !== "user" && x.content.trim().startsWith(contenido)) return x;
  }
  return undefined;
}

/**
 * Whether a delivered list holds a local bubble: by id; or by role and content (for a user
 * message, its `userMessageKey`; for a steering text, the out-of-band text) among messages
 * that were not there when the bubble was added, so an earlier identical message does not count.
 */
export function entregada(b: BurbujaSinGuardar, entregados: Message[]): Message | undefined {
  const { m } = b;
  const porId = entregados.find((x) => x.id === m.id);
  if (porId) return porId;
  if (m.detenida && b.ancla !== undefined) return copiaDeDetenida(b, entregados);
  const previos = new Set(b.previos);
  const nuevos = entregados.filter((x) => !previos.has(x.id));
  const contenido = m.content.trim();
  const enviado = m.enviado?.trim();
  const igual = nuevos.find((x) => x.role === m.role && (x.content.trim() === contenido || (!!enviado && x.content.trim() === enviado)));
  if (igual) return igual;
  const respuestas = nuevos.filter((x) => x.role !== "user");
  // The agent's copy of a stopped reply holds at least what the user saw; the whole reply of a
  // turn joined halfway holds the part heard.
  const mayor = m.detenida
    ? respuestas.find((x) => x.content.trim().startsWith(contenido))
    : m.parcial
      ? respuestas.find((x) => x.content.includes(contenido))
      : undefined;
  if (mayor) return mayor;
  if (m.role !== "user") {
    // A reply the list already held before the turn ended is its newest answer.
    const ultima = [...entregados].reverse().find((x) => x.role !== "user");
    return ultima?.content.trim() === contenido ? ultima : undefined;
  }
  if (m.indicacion) return nuevos.find((x) => x.role === "user" && textoFueraDeBanda(x.content) === m.content);
  const claves = new Set([userMessageKey(m.content), ...(m.enviado ? [userMessageKey(m.enviado)] : [])]);
  return nuevos.find((x) => x.role === "user" && claves.has(userMessageKey(x.content)));
}
