// Path text of the face's pieces, in the 240 by 190 drawing of the character.
import type { FormaOjo, Ojo } from "./face";

export interface Personaje {
  id: string;
  nombre: string;
}
export const PERSONAJES: Personaje[] = [{ id: "kav", nombre: "Kav" }];
export const personajePorId = (id: string | null | undefined) => PERSONAJES.find((p) => p.id === id) ?? PERSONAJES[0];

export const ANCHO_DIBUJO = 240;
export const ALTO_DIBUJO = 190;
export const CENTRO_GIRO: [number, number] = [120, 95];
export const OJOS: [number, number][] = [
  [90, 116],
  [150, 116],
];
export const RADIO_OJO = 18;
export const RECORRIDO_MIRADA: [number, number] = [24, 10];
export const BOCA: [number, number] = [120, 146];
export const COLORES = {
  carcasa: "#4a5263",
  sombraCarcasa: "#23272f",
  bisel: "#11141a",
  pantalla: "#07090d",
  bordePantalla: "#1b2230",
  luz: "#ff8a6b",
  brillo: "#ff5a3c",
  rubor: "#ff8a6b",
};

/** A number for path text: `decimales` places, and never "-0". */
export function num(x: number, decimales = 2): string {
  const f = 10 ** decimales;
  const r = Math.round(x * f) / f;
  return Object.is(r, -0) || r === 0 ? "0" : String(r);
}

type Punto = [number, number];
type Segmento = { c: "M" | "L"; p: Punto } | { c: "C"; p: [Punto, Punto, Punto] } | { c: "Z" };

const K = 0.5523;

function elipse(r: number, inverso = false): Segmento[] {
  const s: Segmento[] = [
    { c: "M", p: [r, 0] },
    { c: "C", p: [[r, K * r], [K * r, r], [0, r]] },
    { c: "C", p: [[-K * r, r], [-r, K * r], [-r, 0]] },
    { c: "C", p: [[-r, -K * r], [-K * r, -r], [0, -r]] },
    { c: "C", p: [[K * r, -r], [r, -K * r], [r, 0]] },
    { c: "Z" },
  ];
  if (!inverso) return s;
  return [
    { c: "M", p: [r, 0] },
    { c: "C", p: [[r, -K * r], [K * r, -r], [0, -r]] },
    { c: "C", p: [[-K * r, -r], [-r, -K * r], [-r, 0]] },
    { c: "C", p: [[-r, K * r], [-K * r, r], [0, r]] },
    { c: "C", p: [[K * r, r], [r, K * r], [r, 0]] },
    { c: "Z" },
  ];
}

function rectanguloRedondeado(hx: number, hy: number, r: number): Segmento[] {
  const k = (1 - K) * r;
  return [
    { c: "M", p: [-hx + r, -hy] },
    { c: "L", p: [hx - r, -hy] },
    { c: "C", p: [[hx - k, -hy], [hx, -hy + k], [hx, -hy + r]] },
    { c: "L", p: [hx, hy - r] },
    { c: "C", p: [[hx, hy - k], [hx - k, hy], [hx - r, hy]] },
    { c: "L", p: [-hx + r, hy] },
    { c: "C", p: [[-hx + k, hy], [-hx, hy - k], [-hx, hy - r]] },
    { c: "L", p: [-hx, -hy + r] },
    { c: "C", p: [[-hx, -hy + k], [-hx + k, -hy], [-hx + r, -hy]] },
    { c: "Z" },
  ];
}

const polilinea = (puntos: Punto[]): Segmento[] => puntos.map((p, i) => ({ c: i === 0 ? "M" : "L", p }) as Segmento);

/** The outline of a shape in unit coordinates. */
export function formaUnitaria(forma: FormaOjo, ojo: Pick<Ojo, "grosor" | "curva">): Segmento[] {
  switch (forma) {
    case "circulo":
      return elipse(1);
    case "anillo":
      return [...elipse(1), ...elipse(Math.max(0.05, 1 - ojo.grosor), true)];
    case "rectangulo":
      return rectanguloRedondeado(1, 0.8, 0.4);
    case "pastilla":
      return rectanguloRedondeado(0.5, 1.15, 0.5);
    case "arco":
      return polilinea(
        Array.from({ length: 17 }, (_, n) => {
          const x = -1 + (2 * n) / 16;
          return [x, -ojo.curva * (1 - x * x) + ojo.curva / 2] as Punto;
        }),
      );
    case "linea":
      return polilinea([
        [-1, 0],
        [1, 0],
      ]);
    case "chevron":
      return polilinea([
        [-0.65, -0.8],
        [0.65, 0],
        [-0.65, 0.8],
      ]);
    case "corazon":
      return [
        { c: "M", p: [0, 0.95] },
        { c: "C", p: [[-0.4, 0.65], [-1.05, 0.3], [-1.05, -0.3]] },
        { c: "C", p: [[-1.05, -0.75], [-0.55, -0.95], [-0.25, -0.85]] },
        { c: "C", p: [[-0.1, -0.8], [0, -0.65], [0, -0.55]] },
        { c: "C", p: [[0, -0.65], [0.1, -0.8], [0.25, -0.85]] },
        { c: "C", p: [[0.55, -0.95], [1.05, -0.75], [1.05, -0.3]] },
        { c: "C", p: [[1.05, 0.3], [0.4, 0.65], [0, 0.95]] },
        { c: "Z" },
      ];
    case "espiral":
      return polilinea(
        Array.from({ length: 49 }, (_, n) => {
          const e = n / 48;
          const r = 0.2 + 0.8 * e;
          const a = 2 * Math.PI * 1.3 * e;
          return [r * Math.cos(a), r * Math.sin(a)] as Punto;
        }),
      );
  }
}

export const FORMAS_CON_TRAZO: ReadonlySet<FormaOjo> = new Set(["arco", "linea", "chevron", "espiral"]);
export const FACTOR_ALTO_FORMA: Record<FormaOjo, number> = {
  circulo: 1,
  anillo: 1,
  rectangulo: 0.8,
  arco: 0.5,
  linea: 0,
  pastilla: 1.15,
  chevron: 0.8,
  corazon: 0.95,
  espiral: 1,
};

/** Path text of `segmentos` after `transformar`. */
export function textoDeTrazado(segmentos: Segmento[], transformar: (p: Punto) => Punto, decimales = 2): string {
  const f = (p: Punto) => {
    const [x, y] = transformar(p);
    return `${num(x, decimales)} ${num(y, decimales)}`;
  };
  return segmentos
    .map((s) => (s.c === "Z" ? "Z" : s.c === "C" ? `C${s.p.map(f).join(" ")}` : `${s.c}${f(s.p)}`))
    .join("");
}

/** The eye's outline around its centre: scaled, mirrored for the right eye, turned by `giro`. */
export function trazadoDeOjo(ojo: Ojo, centro: Punto, derecho: boolean, radio = RADIO_OJO): string {
  const sx = radio * ojo.escala * ojo.ancho * (derecho ? -1 : 1);
  const sy = radio * ojo.escala * ojo.alto;
  const a = (ojo.giro * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return textoDeTrazado(formaUnitaria(ojo.forma, ojo), ([x, y]) => {
    const px = x * sx;
    const py = y * sy;
    return [centro[0] + px * cos - py * sin, centro[1] + px * sin + py * cos];
  });
}

/** The rounded rectangle centred at (cx, cy), one decimal (the housing and screen). */
export function rectanguloCentrado(cx: number, cy: number, w: number, h: number, r: number): string {
  return textoDeTrazado(rectanguloRedondeado(w / 2, h / 2, r), ([x, y]) => [cx + x, cy + y], 1);
}

/**
 * The eyelid clip around the eye's centre: null for no clip, "vacio" when the lids meet
 * (the eye disappears), else the quadrilateral between the two lid edges.
 */
export function recorteDeParpados(ojo: Ojo, centro: Punto, radio = RADIO_OJO): string | null | "vacio" {
  if (ojo.parpadoSup === 0 && ojo.parpadoInf === 0) return null;
  if (ojo.parpadoSup + ojo.parpadoInf >= 1) return "vacio";
  const e = radio * ojo.escala * ojo.alto * Math.max(FACTOR_ALTO_FORMA[ojo.forma], 0.2) + (ojo.grosor * radio) / 2;
  const c = radio * ojo.escala * Math.max(ojo.ancho, ojo.alto) * 2 + radio;
  const arriba = ojo.parpadoSup === 0 ? -4 * radio : -e + 2 * e * ojo.parpadoSup;
  const abajo = ojo.parpadoInf === 0 ? 4 * radio : e - 2 * e * ojo.parpadoInf;
  const ts = Math.tan((ojo.parpadoSupGiro * Math.PI) / 180);
  const ti = Math.tan((ojo.parpadoInfGiro * Math.PI) / 180);
  const [x, y] = centro;
  const pts: Punto[] = [
    [x - c, y + arriba - c * ts],
    [x + c, y + arriba + c * ts],
    [x + c, y + abajo + c * ti],
    [x - c, y + abajo - c * ti],
  ];
  return textoDeTrazado(polilinea(pts), (p) => p) + "Z";
}

/** The mouth: a quadratic curve whose bend follows `curva`. */
export function trazadoDeBoca(curva: number, centro: Punto, r = RADIO_OJO): string {
  const e = curva * 0.7 * r;
  const [x, y] = centro;
  return `M${num(x - 0.75 * r)} ${num(y - e / 2)}Q${num(x)} ${num(y + 1.5 * e)} ${num(x + 0.75 * r)} ${num(y - e / 2)}`;
}
