// Everything that holds one user's data and must be emptied when the user changes.
export interface Vaciable {
  clear(): void;
}

const registrados = new Set<Vaciable>();

export function registrarPorUsuario(o: Vaciable): () => void {
  registrados.add(o);
  return () => registrados.delete(o);
}

export const CLAVE_ULTIMA_SESION = "kav_last_active_session";

export function reiniciarRegistroPorUsuario(quitarUltimaSesion: boolean) {
  for (const o of registrados) {
    try {
      o.clear();
    } catch (e) {
      console.error("[Kav] no se pudo vaciar un almacén por usuario:", e);
    }
  }
  if (quitarUltimaSesion) {
    try {
      localStorage.removeItem(CLAVE_ULTIMA_SESION);
    } catch {
      /* nothing stored, nothing to remove */
    }
  }
}
