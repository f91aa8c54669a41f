// Unsent text, kept per user and conversation for 30 days.
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { MAX_TEXTO } from "../engine/sending";

const PREFIJO = "kav_borrador:";
export const CADUCIDAD_MS = 30 * 24 * 60 * 60 * 1000;

export function draftKey(usuario: string | null | undefined, sesion: string | null | undefined): string | null {
  return usuario && sesion ? CLAVES_LOCALES.borrador(usuario, sesion) : null;
}

export function readDraft(clave: string | null): string {
  if (!clave) return "";
  try {
    const o = JSON.parse(leerLocal(clave) ?? "null");
    return o && typeof o.texto === "string" ? o.texto : "";
  } catch {
    return "";
  }
}

export function writeDraft(clave: string | null, texto: string, ahora = Date.now()) {
  if (!clave) return;
  if (!texto.trim()) {
    try {
      localStorage.removeItem(clave);
    } catch {
      /* nothing to remove */
    }
    return;
  }
  escribirLocal(clave, JSON.stringify({ texto: texto.slice(0, MAX_TEXTO), en: ahora }));
}

export function purgeOldDrafts(ahora = Date.now()) {
  let claves: string[] = [];
  try {
    claves = Object.keys(localStorage).filter((k) => k.startsWith(PREFIJO));
  } catch {
    return;
  }
  for (const k of claves) {
    let quitar = true;
    try {
      const o = JSON.parse(localStorage.getItem(k) ?? "null");
      quitar = !o || typeof o.en !== "number" || !Number.isFinite(o.en) || ahora - o.en > CADUCIDAD_MS;
    } catch {
      quitar = true;
    }
    if (quitar) {
      try {
        localStorage.removeItem(k);
      } catch {
        /* storage blocked */
      }
    }
  }
}

/**
 * The newest draft of this user kept under a conversation that is not among `vivas`: one the
 * agent forgot (a restarted agent keeps no conversation it had not stored). Its key and text.
 */
export function draftOfForgottenConversation(usuario: string | null | undefined, vivas: ReadonlySet<string>): { clave: string; texto: string } | null {
  if (!usuario) return null;
  const prefijo = CLAVES_LOCALES.borrador(usuario, "");
  let claves: string[] = [];
  try {
    claves = Object.keys(localStorage).filter((k) => k.startsWith(prefijo) && !vivas.has(k.slice(prefijo.length)));
  } catch {
    return null;
  }
  let mejor: { clave: string; texto: string; en: number } | null = null;
  for (const clave of claves) {
    try {
      const o = JSON.parse(localStorage.getItem(clave) ?? "null");
      if (!o || typeof o.texto !== "string" || !o.texto.trim()) continue;
      const en = typeof o.en === "number" && Number.isFinite(o.en) ? o.en : 0;
      if (!mejor || en > mejor.en) mejor = { clave, texto: o.texto, en };
    } catch {
      /* not a draft */
    }
  }
  return mejor && { clave: mejor.clave, texto: mejor.texto };
}

/**
 * Everything this user typed and did not get to the agent under conversations that are not among
 * `vivas`: drafts, and texts held while the agent was away. The agent that forgot them keeps no
 * screen that shows them, so they are offered back. Oldest first, joined by a blank line; the keys
 * they are kept under, so they can be let go once the text is somewhere else.
 */
export function textsOfForgottenConversations(
  usuario: string | null | undefined,
  vivas: ReadonlySet<string>,
): { claves: string[]; texto: string } | null {
  if (!usuario) return null;
  const borradores = CLAVES_LOCALES.borrador(usuario, "");
  const retenidos = CLAVES_LOCALES.pendiente(usuario, "");
  const hallados: { clave: string; texto: string; en: number }[] = [];
  let claves: string[] = [];
  try {
    claves = Object.keys(localStorage);
  } catch {
    return null;
  }
  for (const clave of claves) {
    try {
      if (clave.startsWith(borradores) && !vivas.has(clave.slice(borradores.length))) {
        const o = JSON.parse(localStorage.getItem(clave) ?? "null");
        if (!o || typeof o.texto !== "string" || !o.texto.trim()) continue;
        hallados.push({ clave, texto: o.texto, en: typeof o.en === "number" && Number.isFinite(o.en) ? o.en : 0 });
      } else if (clave.startsWith(retenidos) && !vivas.has(clave.slice(retenidos.length))) {
        const texto = localStorage.getItem(clave) ?? "";
        // A held text carries no time: it was meant to go before whatever was typed after it.
        if (texto.trim()) hallados.push({ clave, texto: texto.slice(0, MAX_TEXTO), en: -1 });
      }
    } catch {
      /* not a draft */
    }
  }
  if (hallados.length === 0) return null;
  hallados.sort((a, b) => a.en - b.en || a.clave.localeCompare(b.clave));
  const texto = hallados
    .map((h) => h.texto.trim())
    .join("\n\n")
    .slice(0, MAX_TEXTO);
  return { claves: hallados.map((h) => h.clave), texto };
}

export function forgetTexts(claves: readonly string[]) {
  for (const k of claves) {
    try {
      localStorage.removeItem(k);
    } catch {
      /* storage blocked */
    }
  }
}
