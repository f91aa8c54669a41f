// The workspace's clock (tests replace it).
export interface RelojVozedav {
  ahora(): number;
  poner(fn: () => void, ms: number): unknown;
  quitar(marca: unknown): void;
}
const relojReal: RelojVozedav = {
  ahora: () => Date.now(),
  poner: (fn, ms) => setTimeout(fn, ms),
  quitar: (m) => clearTimeout(m as ReturnType<typeof setTimeout>),
};
export let reloj: RelojVozedav = relojReal;
export function usarRelojVozedav(r: RelojVozedav | null) {
  reloj = r ?? relojReal;
}
/** The workspace's clock, for the page editors' history. */
export const ahoraVozedav = () => reloj.ahora();
export const ahoraIso = () => new Date(reloj.ahora()).toISOString();

export const DEBOUNCE_ESCRITURA_MS = 450;
