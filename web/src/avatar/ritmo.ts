// Frame pacing of the face: fast frames only while something moves or speaks.

/** At most 60 frames a second while moving or speaking. */
export const INTERVALO_RAPIDO = 1000 / 60;
/** At most 20 frames a second otherwise. */
export const INTERVALO_LENTO = 50;

export function intervaloDeCuadro(rapido: boolean): number {
  return rapido ? INTERVALO_RAPIDO : INTERVALO_LENTO;
}

/** A frame is taken when at least the interval less 1 ms has passed since the last one. */
export function tocaCuadro(ahora: number, ultimo: number, intervalo: number): boolean {
  return ahora - ultimo >= intervalo - 1;
}

/** The page's clock; tests give their own. */
export interface Reloj {
  ahora(): number;
}
export const relojDelSistema: Reloj = { ahora: () => performance.now() };
