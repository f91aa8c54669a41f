// A failed routine is announced once per failed run, even across restarts: the keys of
// the runs already announced live in local storage.
import type { Rutina } from "./types";

export const MAX_FALLOS_RECORDADOS = 200;

export function esFallida(r: Pick<Rutina, "last_status">): boolean {
  return r.last_status === "error" || r.last_status === "delivery_failed";
}

export function claveDeFallo(r: Pick<Rutina, "id" | "last_run">): string {
  return `${r.id}|${r.last_run ?? ""}`;
}

function leerGuardadas(crudo: string | null): string[] | null {
  if (crudo === null) return null;
  try {
    const v: unknown = JSON.parse(crudo);
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === "string") : null;
  } catch {
    return null;
  }
}

/**
 * Which failures to announce and what to store. Without a stored list (first run on this
 * machine) the current failures are stored silently so that old ones stay quiet.
 * `guardar` null: nothing to write.
 */
export function fallosNuevos(rutinas: Rutina[], crudo: string | null): { anunciar: Rutina[]; guardar: string[] | null } {
  const fallidas = rutinas.filter(esFallida);
  const guardadas = leerGuardadas(crudo);
  if (guardadas === null) return { anunciar: [], guardar: fallidas.map(claveDeFallo).slice(-MAX_FALLOS_RECORDADOS) };
  const vistas = new Set(guardadas);
  const anunciar: Rutina[] = [];
  for (const r of fallidas) {
    const clave = claveDeFallo(r);
    if (vistas.has(clave)) continue;
    vistas.add(clave);
    anunciar.push(r);
  }
  if (!anunciar.length) return { anunciar, guardar: null };
  return { anunciar, guardar: [...guardadas, ...anunciar.map(claveDeFallo)].slice(-MAX_FALLOS_RECORDADOS) };
}
