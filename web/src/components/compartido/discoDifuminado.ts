// A disc blurred by a Gaussian, drawn as a radial gradient instead of a live filter: the
// filter over a screen-sized layer held the first paint back by about a second on
// software GL, the gradient costs what a plain fill costs.
//
// The gradient's stops follow the exact radial profile of a circle of radius R blurred
// with standard deviation σ (CSS blur(σ)). An ellipse of semi-axes a and b is drawn as
// that profile stretched to the ellipse, with R the geometric mean of a and b: the edge
// sits where it did and keeps the same softness on average along the rim.

export interface Disco {
  ancho: number; // fraction of the background's width
  alto: number; // fraction of its height
  izquierda?: number; // offsets as fractions; the one given for each axis places the disc
  derecha?: number;
  arriba?: number;
  abajo?: number;
  blur: number; // standard deviation in pixels
}

// e^-x I0(x), the scaled modified Bessel function of order 0 (Abramowitz and Stegun 9.8.1-2).
function i0Escalada(x: number): number {
  if (x <= 3.75) {
    const t = (x / 3.75) ** 2;
    const i0 = 1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    return i0 * Math.exp(-x);
  }
  const t = 3.75 / x;
  return (
    (0.39894228 +
      t *
        (0.01328592 +
          t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))))) /
    Math.sqrt(x)
  );
}

/** Coverage (0..1) at distance r from the centre of a disc of radius R blurred by σ. */
export function perfilDisco(r: number, R: number, sigma: number): number {
  if (sigma <= 0) return r <= R ? 1 : 0;
  // ∫0..R ρ/σ² · exp(-(r-ρ)²/2σ²) · e^-x I0(x) dρ with x = rρ/σ² (Simpson's rule).
  const n = 200;
  const h = R / n;
  const s2 = sigma * sigma;
  const f = (rho: number) => (rho / s2) * Math.exp(-((r - rho) ** 2) / (2 * s2)) * i0Escalada((r * rho) / s2);
  let suma = f(0) + f(R);
  for (let i = 1; i < n; i++) suma += f(i * h) * (i % 2 ? 4 : 2);
  return Math.min(1, Math.max(0, (suma * h) / 3));
}

const PARADAS = 24;

/** The mask (alpha radial gradient) of one blurred disc over a background of the given size. */
export function mascaraDisco(d: Disco, anchoFondo: number, altoFondo: number): string {
  const w = d.ancho * anchoFondo;
  const h = d.alto * altoFondo;
  const x0 = d.izquierda !== undefined ? d.izquierda * anchoFondo : anchoFondo - (d.derecha ?? 0) * anchoFondo - w;
  const y0 = d.arriba !== undefined ? d.arriba * altoFondo : altoFondo - (d.abajo ?? 0) * altoFondo - h;
  const a = Math.max(w / 2, 0.5);
  const b = Math.max(h / 2, 0.5);
  const R = Math.sqrt(a * b);
  // Past 4σ beyond the rim the coverage is below 1/30000: the gradient ends there.
  const k = (R + 4 * d.blur) / R;
  const paradas: string[] = [];
  for (let i = 0; i <= PARADAS; i++) {
    const p = i / PARADAS;
    const alfa = i === PARADAS ? 0 : perfilDisco(p * k * R, R, d.blur);
    paradas.push(`rgba(0,0,0,${alfa.toFixed(4)}) ${(p * 100).toFixed(2)}%`);
  }
  const cx = x0 + w / 2;
  const cy = y0 + h / 2;
  return `radial-gradient(${(a * k).toFixed(1)}px ${(b * k).toFixed(1)}px at ${cx.toFixed(1)}px ${cy.toFixed(1)}px, ${paradas.join(", ")})`;
}
