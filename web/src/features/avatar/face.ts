// The face model: what an expression is made of, the expressions and animation
// sequences, and how two faces blend.

export type FormaOjo = "circulo" | "anillo" | "rectangulo" | "arco" | "linea" | "pastilla" | "chevron" | "corazon" | "espiral";

export interface Ojo {
  forma: FormaOjo;
  escala: number;
  ancho: number;
  alto: number;
  grosor: number;
  curva: number;
  giro: number;
  dx: number;
  dy: number;
  parpadoSup: number;
  parpadoSupGiro: number;
  parpadoInf: number;
  parpadoInfGiro: number;
  brillo: number;
}

export type Mirada = [number, number];
export interface Cabeza {
  giro: number;
  dx: number;
  dy: number;
}

export interface Cara {
  ojoIzquierdo: Ojo;
  ojoDerecho: Ojo;
  boca: { curva: number; brillo: number };
  rubor: number;
  mirada: Mirada;
  cabeza: Cabeza;
}

export interface PresetExpresion {
  id: string;
  ojo?: Partial<Ojo>;
  ojoDerecho?: Partial<Ojo>;
  boca?: number;
  rubor?: number;
  mirada?: Mirada;
  cabeza?: Partial<Cabeza>;
}

export const OJO_POR_DEFECTO: Ojo = {
  forma: "circulo",
  escala: 1,
  ancho: 1,
  alto: 1,
  grosor: 0.34,
  curva: 0.85,
  giro: 0,
  dx: 0,
  dy: 0,
  parpadoSup: 0,
  parpadoSupGiro: 0,
  parpadoInf: 0,
  parpadoInfGiro: 0,
  brillo: 1,
};

export const EXPRESIONES: PresetExpresion[] = [
  { id: "normal" },
  { id: "feliz", ojo: { forma: "arco", curva: 0.85, escala: 0.95 }, boca: 0.8 },
  { id: "muy-feliz", ojo: { forma: "arco", curva: 1, escala: 1.05, grosor: 0.38, dy: -0.1 }, cabeza: { dy: -2 } },
  { id: "triste", ojo: { parpadoSup: 0.45, parpadoSupGiro: -28, ancho: 1.15, dy: 0.2 }, boca: -0.7, mirada: [0, 0.35], cabeza: { dy: 2 } },
  { id: "enfadado", ojo: { parpadoSup: 0.38, parpadoSupGiro: 30, ancho: 1.2, escala: 1.05 } },
  { id: "sorprendido", ojo: { forma: "anillo", grosor: 0.5, escala: 1.05 }, cabeza: { dy: -2 } },
  { id: "guino", ojoDerecho: { forma: "linea", grosor: 0.36, escala: 0.95 }, cabeza: { giro: -4 } },
  { id: "dormido", ojo: { parpadoSup: 0.55, ancho: 1.3, alto: 0.8, dy: 0.3 }, cabeza: { dy: 2 } },
  { id: "bromista", ojo: { forma: "chevron", grosor: 0.4, escala: 1 }, cabeza: { giro: 4 } },
  { id: "curioso", ojo: { forma: "espiral", grosor: 0.4, escala: 0.95 } },
  { id: "confundido", ojoDerecho: { escala: 0.5 }, cabeza: { giro: 5 } },
  { id: "enamorado", ojo: { forma: "corazon", escala: 1.05 } },
  { id: "impactado", ojo: { forma: "pastilla", escala: 1.05 } },
  { id: "esceptico", ojo: { parpadoSup: 0.55, ancho: 1.15, dy: 0.15 }, ojoDerecho: { parpadoSup: 0.3, parpadoSupGiro: -14, dy: 0.05 } },
  {
    id: "pensativo",
    ojo: { parpadoSup: 0.3, parpadoSupGiro: -22 },
    ojoDerecho: { parpadoSup: 0.3, parpadoSupGiro: -22 },
    mirada: [0.55, -0.7],
    cabeza: { giro: -4 },
  },
  { id: "molesto", ojo: { forma: "chevron", grosor: 0.44, escala: 0.95, alto: 0.85 }, cabeza: { giro: -3, dy: 1 } },
  { id: "sonrojado", ojo: { forma: "arco", curva: 0.8, escala: 0.9, dy: -0.15 }, rubor: 1 },
  { id: "dudando", ojo: { escala: 1.05 }, ojoDerecho: { escala: 0.5 }, mirada: [-0.4, 0] },
  { id: "enfocado", ojo: { parpadoSup: 0.5, parpadoSupGiro: 10, parpadoInf: 0.18, ancho: 1.25 } },
  { id: "relajado", ojo: { forma: "arco", curva: 0.5, grosor: 0.32, ancho: 1.1, dy: 0.15 } },
  { id: "ojos-cerrados", ojo: { forma: "linea", grosor: 0.3, escala: 0.85, dy: 0.15 }, cabeza: { giro: -3 } },
];

const POR_ID = new Map(EXPRESIONES.map((e) => [e.id, e]));

export function presetDeExpresion(id: string): PresetExpresion | undefined {
  return POR_ID.get(id);
}

function espejo(o: Ojo): Ojo {
  return { ...o, giro: -o.giro, dx: -o.dx, parpadoSupGiro: -o.parpadoSupGiro, parpadoInfGiro: -o.parpadoInfGiro };
}

/** The face of a preset: the left eye from `ojo`, the right one its mirror with `ojoDerecho` over it. */
export function caraDePreset(p: PresetExpresion): Cara {
  const izquierdo: Ojo = { ...OJO_POR_DEFECTO, ...p.ojo };
  const derecho: Ojo = { ...espejo(izquierdo), ...p.ojoDerecho };
  return {
    ojoIzquierdo: izquierdo,
    ojoDerecho: derecho,
    boca: p.boca === undefined ? { curva: 0, brillo: 0 } : { curva: p.boca, brillo: 1 },
    rubor: p.rubor ?? 0,
    mirada: p.mirada ? [p.mirada[0], p.mirada[1]] : [0, 0],
    cabeza: { giro: 0, dx: 0, dy: 0, ...p.cabeza },
  };
}

/** The face of an expression id or preset; unknown ids give "normal". */
export function caraDeExpresion(expresion: string | PresetExpresion | undefined | null): Cara {
  if (expresion && typeof expresion === "object") return caraDePreset(expresion);
  return caraDePreset(POR_ID.get(expresion ?? "normal") ?? POR_ID.get("normal")!);
}

// ---- sequences ----------------------------------------------------------------

export interface PasoDeSecuencia {
  expresion: string;
  duracion: number;
  mirada?: Mirada;
  cabeza?: Partial<Cabeza>;
  transicion?: number;
}

export interface DefinicionDeSecuencia {
  id: string;
  repite: boolean;
  pasos: PasoDeSecuencia[];
}

const p = (expresion: string, duracion: number, extra: Omit<PasoDeSecuencia, "expresion" | "duracion"> = {}): PasoDeSecuencia => ({
  expresion,
  duracion,
  ...extra,
});

export const SECUENCIAS: DefinicionDeSecuencia[] = [
  { id: "celebrar", repite: false, pasos: [p("feliz", 450), p("muy-feliz", 700), p("feliz", 500)] },
  { id: "dormirse", repite: false, pasos: [p("relajado", 1400), p("dormido", 600)] },
  { id: "despertar", repite: false, pasos: [p("dormido", 300), p("sorprendido", 500), p("normal", 400)] },
  { id: "escanear", repite: true, pasos: [p("enfocado", 650, { mirada: [-0.85, 0] }), p("enfocado", 650, { mirada: [0.85, 0] })] },
  {
    id: "pensar-mucho",
    repite: true,
    pasos: [
      p("enfocado", 700, { mirada: [-0.6, -0.5], transicion: 220 }),
      p("pensativo", 900, { transicion: 220 }),
      p("enfocado", 700, { mirada: [0.6, -0.5], transicion: 220 }),
      p("pensativo", 900, { mirada: [-0.3, -0.7], transicion: 220 }),
    ],
  },
  {
    id: "atascado",
    repite: true,
    pasos: [
      p("dudando", 1600),
      p("confundido", 1200, { mirada: [0.5, 0], cabeza: { giro: 5 } }),
      p("dudando", 1400, { mirada: [-0.5, 0], cabeza: { giro: -4 } }),
    ],
  },
  {
    id: "negar",
    repite: false,
    pasos: [
      p("triste", 220, { transicion: 180 }),
      p("triste", 120, { cabeza: { dx: -8, giro: -3 }, transicion: 110 }),
      p("triste", 120, { cabeza: { dx: 8, giro: 3 }, transicion: 110 }),
      p("triste", 120, { cabeza: { dx: -6, giro: -2 }, transicion: 110 }),
      p("triste", 120, { cabeza: { dx: 6, giro: 2 }, transicion: 110 }),
      p("triste", 400, { transicion: 160 }),
    ],
  },
  {
    id: "asentir",
    repite: false,
    pasos: [
      p("feliz", 160, { cabeza: { dy: 6 }, transicion: 140 }),
      p("feliz", 160, { cabeza: { dy: -2 }, transicion: 140 }),
      p("feliz", 160, { cabeza: { dy: 6 }, transicion: 140 }),
      p("feliz", 400, { transicion: 160 }),
    ],
  },
  { id: "pensar", repite: true, pasos: [p("pensativo", 1600), p("pensativo", 1600, { mirada: [-0.35, -0.7] })] },
];

export interface PasoCompilado {
  cara: Cara;
  duracion: number;
  transicion: number;
}
export interface SecuenciaCompilada {
  id: string;
  repite: boolean;
  pasos: PasoCompilado[];
}

/** Turns a definition into faces; a step naming a missing expression is an error. */
export function compilarSecuencia(def: DefinicionDeSecuencia): SecuenciaCompilada {
  return {
    id: def.id,
    repite: def.repite,
    pasos: def.pasos.map((paso) => {
      const preset = POR_ID.get(paso.expresion);
      if (!preset) throw new Error(`animación "${def.id}": no existe la expresión "${paso.expresion}"`);
      const cara = caraDePreset(preset);
      if (paso.mirada) cara.mirada = [paso.mirada[0], paso.mirada[1]];
      if (paso.cabeza) cara.cabeza = { ...cara.cabeza, ...paso.cabeza };
      return { cara, duracion: paso.duracion, transicion: paso.transicion ?? TRANSICION_POR_DEFECTO };
    }),
  };
}

/** The compiled sequence of an id, or null when there is no such animation. */
export function secuenciaPorId(id: string | null | undefined): SecuenciaCompilada | null {
  const def = SECUENCIAS.find((s) => s.id === id);
  return def ? compilarSecuencia(def) : null;
}

// ---- blending -------------------------------------------------------------------

export const TRANSICION_POR_DEFECTO = 300;
export const TRANSICION_MIRADA = 220;
export const DURACION_PARPADEO = 160;
export const PARPADEO_BASE = 2500;
export const PARPADEO_AZAR = 4000;
export const PERIODO_RESPIRACION = 4200;
export const AMPLITUD_RESPIRACION = 1.6;

/** Cubic in-out. */
export function suavizar(t: number): number {
  const x = Math.min(1, Math.max(0, t));
  return x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2;
}

const mezclar = (a: number, b: number, t: number) => a + (b - a) * t;

const CAMPOS_NUMERICOS = [
  "escala", "ancho", "alto", "grosor", "curva", "giro", "dx", "dy",
  "parpadoSup", "parpadoSupGiro", "parpadoInf", "parpadoInfGiro", "brillo",
] as const;

export function interpolarOjo(a: Ojo, b: Ojo, t: number): Ojo {
  if (a.forma === b.forma) {
    const o: Ojo = { ...a };
    for (const k of CAMPOS_NUMERICOS) o[k] = mezclar(a[k], b[k], t);
    return o;
  }
  // Different shapes cannot morph: the old one fades out, then the new one fades in.
  return t < 0.5 ? { ...a, brillo: a.brillo * (1 - 2 * t) } : { ...b, brillo: b.brillo * (2 * t - 1) };
}

export function mezclarMirada(a: Mirada, b: Mirada, t: number): Mirada {
  return [mezclar(a[0], b[0], t), mezclar(a[1], b[1], t)];
}

/** The face at fraction t (already eased) of the way from a to b. */
export function interpolarCara(a: Cara, b: Cara, t: number): Cara {
  const curva =
    a.boca.brillo === 0 ? b.boca.curva : b.boca.brillo === 0 ? a.boca.curva : mezclar(a.boca.curva, b.boca.curva, t);
  return {
    ojoIzquierdo: interpolarOjo(a.ojoIzquierdo, b.ojoIzquierdo, t),
    ojoDerecho: interpolarOjo(a.ojoDerecho, b.ojoDerecho, t),
    boca: { curva, brillo: mezclar(a.boca.brillo, b.boca.brillo, t) },
    rubor: mezclar(a.rubor, b.rubor, t),
    mirada: mezclarMirada(a.mirada, b.mirada, t),
    cabeza: {
      giro: mezclar(a.cabeza.giro, b.cabeza.giro, t),
      dx: mezclar(a.cabeza.dx, b.cabeza.dx, t),
      dy: mezclar(a.cabeza.dy, b.cabeza.dy, t),
    },
  };
}
