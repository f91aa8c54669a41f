// Confetti physics: one frame at a time, so the drawing stays a thin loop over it.
export const PIEZAS = 90;
export const DURACION_MS = 2600;
export const COLORES = ["#e11d48", "#f59e0b", "#10b981", "#3b82f6", "#8b5cf6", "#f472b6"];
const GRAVEDAD = 0.22;
const ROCE = 0.99;

export interface Pieza {
  x: number;
  y: number;
  vx: number;
  vy: number;
  giro: number;
  vGiro: number;
  ancho: number;
  alto: number;
  color: string;
}

export function nuevaPieza(ancho: number, alto: number, azar: () => number = Math.random): Pieza {
  return {
    x: ancho * (0.25 + azar() * 0.5),
    y: alto * 0.35,
    vx: (azar() * 2 - 1) * 4.5,
    vy: -(3 + azar() * 9),
    giro: azar() * Math.PI * 2,
    vGiro: (azar() - 0.5) * 0.4,
    ancho: 5 + azar() * 5,
    alto: 3 + azar() * 3,
    color: COLORES[Math.floor(azar() * COLORES.length) % COLORES.length],
  };
}

export function avanzar(p: Pieza): Pieza {
  return { ...p, x: p.x + p.vx, y: p.y + p.vy, vx: p.vx * ROCE, vy: p.vy + GRAVEDAD, giro: p.giro + p.vGiro };
}

/** The whole layer fades out over the last 40% of its time. */
export function opacidadEn(ms: number): number {
  const inicioFundido = DURACION_MS * 0.6;
  if (ms <= inicioFundido) return 1;
  return Math.max(0, 1 - (ms - inicioFundido) / (DURACION_MS - inicioFundido));
}
