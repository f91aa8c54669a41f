// Outside the visible state: the bound account, its generation (every answer of an older
// one is dropped), a debounce timer and a chain of writes per page.
import { reloj } from "./clock";

export const vinculo: { tenant: string | null; generacion: number } = { tenant: null, generacion: 0 };
export const temporizadores = new Map<string, unknown>();
export const cadenas = new Map<string, Promise<void>>();

/** Binds another account (or none): what the previous one had waiting is forgotten. */
export function cambiarVinculo(nuevo: string | null) {
  vinculo.generacion++;
  for (const m of temporizadores.values()) reloj.quitar(m);
  temporizadores.clear();
  cadenas.clear();
  vinculo.tenant = nuevo;
}
