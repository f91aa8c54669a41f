// The read-aloud level that a speaking face follows (0 to 1). Read-aloud sets the source;
// until then the face is silent.
let fuente: () => number = () => 0;

export function speechLevel(): number {
  const v = fuente();
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

/** Plugs in the playback's loudness envelope; returns a function that unplugs it. */
export function fijarFuenteDeVoz(f: () => number): () => void {
  fuente = f;
  return () => {
    if (fuente === f) fuente = () => 0;
  };
}

// The floating avatar is another window: it hears that the main window is reading aloud through
// a channel of the page's origin, and moves its mouth on the synthetic level, since the audio
// (and its loudness) lives in the other window.
const CANAL = "kav:lectura";

function canal(): BroadcastChannel | null {
  try {
    return typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(CANAL);
  } catch {
    return null;
  }
}

let emisor: BroadcastChannel | null | undefined;

/** Tells the other windows whether read-aloud is playing here. */
export function anunciarLectura(hablando: boolean) {
  if (emisor === undefined) emisor = canal();
  emisor?.postMessage({ hablando });
}

/** Listens to the other windows' read-aloud; returns the function that stops listening. */
export function escucharLecturaAjena(alCambiar: (hablando: boolean) => void): () => void {
  const c = canal();
  if (!c) return () => {};
  c.onmessage = (e: MessageEvent) => alCambiar((e.data as { hablando?: unknown } | null)?.hablando === true);
  return () => c.close();
}

/** A mouth that moves like speech when the real loudness is not at hand. */
export const nivelSintetico = (ahora: number) => Math.abs(Math.sin(ahora / 95) * Math.sin(ahora / 410)) * 0.8;
