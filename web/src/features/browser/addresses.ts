// What the browser panel's address field makes of a typed text, and how a page is named.
import { AJUSTES } from "../../platform/buildSettings";

export const LIMITE_DIRECCION = 2000;

export function direccionWebValida(texto: string): string | null {
  try {
    const u = new URL(texto);
    if ((u.protocol !== "http:" && u.protocol !== "https:") || !u.hostname) return null;
    return u.href;
  } catch {
    return null;
  }
}

/** An address to load for the typed text, a search for plain words, or null. */
export function normalizarDireccion(escrito: string, busqueda: string = AJUSTES.navegadorBusqueda): string | null {
  const t = escrito.trim();
  if (!t || t.length > LIMITE_DIRECCION) return null;
  if (/^[a-z][a-z0-9+.-]*:/i.test(t) && !/^[a-z0-9.-]+:\d+(\/|$)/i.test(t)) {
    return /^https?:\/\//i.test(t) ? direccionWebValida(t) : null;
  }
  if (!/\s/.test(t) && (/^localhost(:\d+)?(\/|$)/i.test(t) || /^[^\s/]+\.[a-z]{2,}(:\d+)?(\/|$|\?|#)/i.test(t))) {
    return direccionWebValida("https://" + t);
  }
  return busqueda + encodeURIComponent(t);
}

/** The host without a leading "www.", or the address itself when it does not parse. */
export function nombreDeSitio(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return url;
  }
}
