// Frame pacing of the face: fast frames only while something moves or speaks.
import { DURACION_PARPADEO } from "./face";

/** At most 60 frames a second while moving or speaking. */
export const INTERVALO_RAPIDO = 1000 / 60;
/**
 * At most 30 while moving on a page painted in software: there each frame of a face repaints
 * its whole drawing (gradients, shadow and glow filters) on the web process's own time, beside
 * the reply being streamed; a transition or a blink at half the rate still reads as smooth.
 */
export const INTERVALO_RAPIDO_SIN_COMPOSICION = 1000 / 30;
/**
 * Painted in software, a blink alone is drawn in four steps from its start (half shut, shut,
 * half open, open): the triangle's own corners, where 30 frames a second took six frames that
 * each repaint the whole face for the same blink.
 */
export const PASO_PARPADEO = DURACION_PARPADEO / 4;

/** From `ahora` to the next step of a blink that began at `inicio`. */
export function esperaPasoDeParpadeo(ahora: number, inicio: number): number {
  const siguiente = inicio + (Math.floor((ahora - inicio) / PASO_PARPADEO) + 1) * PASO_PARPADEO;
  return Math.max(1, siguiente - ahora);
}

/** At most 20 frames a second otherwise. */
export const INTERVALO_LENTO = 50;

export function intervaloDeCuadro(rapido: boolean, intervaloRapido = INTERVALO_RAPIDO): number {
  return rapido ? intervaloRapido : INTERVALO_LENTO;
}

/** A frame is taken when at least the interval less 1 ms has passed since the last one. */
export function tocaCuadro(ahora: number, ultimo: number, intervalo: number): boolean {
  return ahora - ultimo >= intervalo - 1;
}

/**
 * How long a face at rest may sleep: until the first step of the slow frame grid at which
 * breathing has moved at least `paso` from what is drawn, or until `hasta` (the next change of
 * another kind), whichever comes first; at least one step, at most one breathing period.
 * Waking only then draws the same frames as checking at every step of the grid, without the
 * wake-ups in between.
 */
export function esperaEnReposo(
  ahora: number,
  hasta: number,
  dibujada: number,
  paso: number,
  respiracionEn: (t: number) => number,
  periodo: number,
): number {
  const espera = Math.max(0, hasta - ahora);
  for (let k = INTERVALO_LENTO; k < Math.min(espera, periodo); k += INTERVALO_LENTO)
    if (Math.abs(respiracionEn(ahora + k) - dibujada) >= paso) return k;
  // A change due now (or a blink that just ended and is not drawn yet) waits one slow step,
  // as the grid did, rather than spinning on short timers.
  return Math.max(INTERVALO_LENTO, Math.min(espera, periodo));
}

/** The page's clock; tests give their own. */
export interface Reloj {
  ahora(): number;
}
export const relojDelSistema: Reloj = { ahora: () => performance.now() };
