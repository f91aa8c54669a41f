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
