// The running indicator beside a conversation's title: one small animated glyph per family.
// It moves for a few seconds as the work begins and then holds as a still mark.
import { useMemo } from "react";

export const VARIANTES = {
  S1: "Thinking", S2: "Processing", S3: "Working", S4: "Searching", S5: "Finalizing",
  B1: "Thinking", B2: "Searching", B3: "Generating", B4: "Solving", B5: "Routing",
  C1: "Loading", C2: "Listening", C3: "Streaming", C4: "Analyzing", C5: "Compiling",
  G1: "Processing", G2: "Sequencing", G3: "Uploading", G4: "Syncing", G5: "Idling",
  M1: "Shaping", M2: "Expanding", M3: "Unfolding", M4: "Transforming", M5: "Dispersing",
} as const;
export type Variante = keyof typeof VARIANTES;

export const varianteAlAzar = (): Variante => {
  const claves = Object.keys(VARIANTES) as Variante[];
  return claves[Math.floor(Math.random() * claves.length)];
};

export default function ActivityOrb({ variante, size = 22, title }: { variante: Variante; size?: number; title?: string }) {
  const familia = variante[0];
  const n = Number(variante[1]);
  const puntos = useMemo(() => {
    if (familia === "S") return Array.from({ length: 9 }, (_, i) => ({ x: 4 + (i % 3) * 7, y: 4 + Math.floor(i / 3) * 7, r: 2.4 }));
    if (familia === "C" || familia === "M")
      return Array.from({ length: 8 }, (_, i) => ({ x: 11 + 8 * Math.cos((i / 8) * 2 * Math.PI), y: 11 + 8 * Math.sin((i / 8) * 2 * Math.PI), r: 1.8 }));
    if (familia === "G") return Array.from({ length: 6 }, (_, i) => ({ x: 11 + 7 * Math.cos(i + n), y: 11 + 4 * Math.sin(i * 1.3), r: 1.6 }));
    return [
      { x: 9, y: 10, r: 6 },
      { x: 13, y: 12, r: 5 },
    ];
  }, [familia, n]);
  const etiqueta = `${VARIANTES[variante]}…`;
  return (
    <svg width={size} height={size} viewBox="0 0 22 22" role="img" aria-label={title ?? etiqueta} data-orbe={variante} className="shrink-0 text-primary">
      <title>{title ?? etiqueta}</title>
      <g className={familia === "C" || familia === "G" ? "origin-center animate-giro-orbe" : ""}>
        {puntos.map((p, i) => (
          <circle
            key={i}
            cx={p.x}
            cy={p.y}
            r={p.r}
            fill="currentColor"
            className="animate-pulso-breve"
            style={{ animationDelay: `${Math.round(((i * 120 * n) % 900) / 100) * 100}ms`, opacity: familia === "B" ? 0.6 : 1, filter: familia === "B" ? "blur(1px)" : undefined }}
          />
        ))}
      </g>
    </svg>
  );
}
