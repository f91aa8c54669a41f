// A disc blurred by a Gaussian, drawn as a radial gradient instead of a live filter: the
// filter over a screen-sized layer held the first paint back by about a second on
// software GL.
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

/** The soft background's discs: colour, opacity, place, size and blur. */
export const DISCOS_FONDO: readonly (Disco & { color: string; opacity: number })[] = [
  { color: "var(--primary)", ancho: 0.7, alto: 0.75, izquierda: -0.2, arriba: -0.25, opacity: 0.16, blur: 120 },
  { color: "var(--ring)", ancho: 0.55, alto: 0.6, derecha: -0.15, arriba: 0.1, opacity: 0.1, blur: 110 },
  { color: "var(--card)", ancho: 0.75, alto: 0.7, izquierda: 0.15, abajo: -0.3, opacity: 0.12, blur: 130 },
];

/** Canvas pixels per background pixel: blurred by 110 px and more, the picture has nothing finer. */
export const ESCALA_FONDO = 1 / 8;

export interface GeometriaDisco {
  cx: number; // centre, in pixels of the background
  cy: number;
  rx: number; // semi-axes of the gradient's ending ellipse
  ry: number;
  paradas: { pos: number; alfa: number }[]; // pos 0..1 along the ending ellipse
}

/** Where one blurred disc lies over a background of the given size, and its alpha profile. */
export function geometriaDisco(d: Disco, anchoFondo: number, altoFondo: number): GeometriaDisco {
  const w = d.ancho * anchoFondo;
  const h = d.alto * altoFondo;
  const x0 = d.izquierda !== undefined ? d.izquierda * anchoFondo : anchoFondo - (d.derecha ?? 0) * anchoFondo - w;
  const y0 = d.arriba !== undefined ? d.arriba * altoFondo : altoFondo - (d.abajo ?? 0) * altoFondo - h;
  const a = Math.max(w / 2, 0.5);
  const b = Math.max(h / 2, 0.5);
  const R = Math.sqrt(a * b);
  // Past 4σ beyond the rim the coverage is below 1/30000: the gradient ends there.
  const k = (R + 4 * d.blur) / R;
  const paradas: GeometriaDisco["paradas"] = [];
  for (let i = 0; i <= PARADAS; i++) {
    const p = i / PARADAS;
    paradas.push({ pos: p, alfa: i === PARADAS ? 0 : perfilDisco(p * k * R, R, d.blur) });
  }
  return { cx: x0 + w / 2, cy: y0 + h / 2, rx: a * k, ry: b * k, paradas };
}

/**
 * Paints one disc in its colour and opacity over a canvas that shows the background at
 * `escala` canvas pixels per background pixel. `capa` is a scratch canvas of the same size.
 */
export function pintarDisco(
  ctx: CanvasRenderingContext2D,
  capa: CanvasRenderingContext2D,
  g: GeometriaDisco,
  color: string,
  opacidad: number,
  escala: number,
) {
  const { width: w, height: h } = ctx.canvas;
  capa.save();
  capa.globalCompositeOperation = "copy";
  // The unit circle stretched to the ellipse: the gradient's stops fall where the CSS
  // gradient's would.
  capa.setTransform(g.rx * escala, 0, 0, g.ry * escala, g.cx * escala, g.cy * escala);
  const gradiente = capa.createRadialGradient(0, 0, 0, 0, 0, 1);
  for (const { pos, alfa } of g.paradas) gradiente.addColorStop(pos, `rgba(0,0,0,${alfa})`);
  capa.fillStyle = gradiente;
  const u0 = -g.cx / g.rx;
  const v0 = -g.cy / g.ry;
  capa.fillRect(u0, v0, w / (g.rx * escala), h / (g.ry * escala));
  capa.setTransform(1, 0, 0, 1, 0, 0);
  capa.globalCompositeOperation = "source-in";
  capa.fillStyle = color;
  capa.fillRect(0, 0, w, h);
  capa.restore();
  ctx.save();
  ctx.globalAlpha = opacidad;
  ctx.drawImage(capa.canvas, 0, 0);
  ctx.restore();
}
