import {
  PROPIEDAD_DE_COLOR,
  PROPIEDADES_DEL_TEMA,
  RASGOS_POR_DEFECTO,
  type ClaveColor,
  type PresetTema,
} from "./presets";

export type Modo = "dark" | "light";

const raiz = () => document.documentElement;

/** Perceived brightness on 0..255, or null when the colour cannot be read. */
export function brillo(color: string): number | null {
  const c = color.trim().toLowerCase();
  let r: number, g: number, b: number;
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(c);
  if (hex) {
    const h = hex[1].length === 3 ? hex[1].split("").map((x) => x + x).join("") : hex[1];
    r = parseInt(h.slice(0, 2), 16);
    g = parseInt(h.slice(2, 4), 16);
    b = parseInt(h.slice(4, 6), 16);
  } else {
    const rgb = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/.exec(c);
    if (!rgb) return null;
    [r, g, b] = [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
  }
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

function fijarClaseDeModo(oscuro: boolean) {
  raiz().classList.toggle("dark", oscuro);
  raiz().classList.toggle("light", !oscuro);
}

export function quitarPropiedadesDelTema() {
  for (const p of PROPIEDADES_DEL_TEMA) raiz().style.removeProperty(p);
}

export function aplicarTema(preset: PresetTema, modo: Modo) {
  const variante = preset.variants[modo] ?? preset.variants.dark ?? preset.variants.light;
  const colores = variante?.colors;
  if (!colores || Object.keys(colores).length === 0) {
    quitarPropiedadesDelTema();
    return;
  }
  quitarPropiedadesDelTema();

  let oscuro: boolean;
  if (colores.background) {
    const b = colores.background.trim().toLowerCase() === "transparent" ? null : brillo(colores.background);
    oscuro = b === null || b < 128;
  } else {
    oscuro = modo === "dark";
  }
  fijarClaseDeModo(oscuro);

  const estilo = raiz().style;
  for (const [clave, valor] of Object.entries(colores)) {
    if (valor) estilo.setProperty(PROPIEDAD_DE_COLOR[clave as ClaveColor], valor);
  }

  const fondo = colores.background ?? (oscuro ? "#121214" : "#fafafc");
  const lienzo = colores.surfaceCanvas ?? colores.background ?? (oscuro ? "#121214" : "#fafafc");
  for (const [clave, prop] of [
    ["canvasFrom", "--canvas-from"],
    ["canvasVia", "--canvas-via"],
    ["canvasTo", "--canvas-to"],
  ] as const) {
    if (!colores[clave]) estilo.setProperty(prop, lienzo);
  }

  const marco = colores.surfaceToolbar ?? colores.sidebar ?? fondo;
  estilo.setProperty("--frame", marco);
  const rellenar = (clave: ClaveColor, valor: string) => {
    if (!colores[clave]) estilo.setProperty(PROPIEDAD_DE_COLOR[clave], valor);
  };
  rellenar("surfaceCanvas", fondo);
  rellenar("surfaceSidebar", colores.sidebar ?? fondo);
  rellenar("surfaceToolbar", marco);
  rellenar("surfaceCard", colores.card ?? fondo);
  rellenar("surfacePane", colores.card ?? fondo);
  rellenar("surfacePopover", colores.popover ?? colores.card ?? fondo);
  rellenar("surfaceActiveItem", colores.accent ?? (oscuro ? "rgba(255, 255, 255, 0.08)" : "rgba(0, 0, 0, 0.06)"));
}

export function aplicarRasgos(preset: PresetTema) {
  const r = { ...RASGOS_POR_DEFECTO, ...preset.traits };
  const estilo = raiz().style;
  estilo.setProperty("--radius-scale", String(r.radiusScale));
  estilo.setProperty("--border-width", r.borderWidth);
  estilo.setProperty("--border-style", r.borderStyle);
  estilo.setProperty("--ui-font-size", `${r.uiFontSize}px`);
  estilo.setProperty("--ui-font-smoothing", r.uiFontSmoothing);
  if (r.uiFontFamily) estilo.setProperty("--ui-font-family", r.uiFontFamily);
  else estilo.removeProperty("--ui-font-family");
  raiz().setAttribute("data-elevation", r.elevationStyle);
}

export const TONOS_ACENTO = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
const LUMINOSIDADES = [97, 94, 87, 79, 70, 60, 49, 41, 35, 29, 17];

export function leerHex(texto: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(texto.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? m[1].split("").map((x) => x + x).join("") : m[1];
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

export function rgbAHsl(r: number, g: number, b: number): [number, number, number] {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l * 100];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  return [h * 60, s * 100, l * 100];
}

export function hslARgb(h: number, s: number, l: number): [number, number, number] {
  const sn = s / 100;
  const ln = l / 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = sn * Math.min(ln, 1 - ln);
  const f = (n: number) => ln - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)];
}

/** The eleven shades of the accent scale for a colour, or null when it cannot be read. */
export function escalaDeAcento(color: string): Record<number, string> | null {
  const rgb = leerHex(color);
  if (!rgb) return null;
  const [h, s] = rgbAHsl(...rgb);
  const sat = Math.min(100, Math.max(45, s));
  const escala: Record<number, string> = {};
  TONOS_ACENTO.forEach((tono, i) => {
    escala[tono] = hslARgb(h, sat, LUMINOSIDADES[i]).join(" ");
  });
  return escala;
}

export function aplicarAcento(color: string | null | undefined) {
  const estilo = raiz().style;
  if (!color || !color.trim()) {
    for (const t of TONOS_ACENTO) estilo.removeProperty(`--color-rose-${t}`);
    return;
  }
  const escala = escalaDeAcento(color);
  if (!escala) return;
  for (const t of TONOS_ACENTO) estilo.setProperty(`--color-rose-${t}`, escala[t]);
}

export function aplicarDensidad(densidad: string) {
  raiz().setAttribute("data-density", densidad);
}

export function prefiereOscuro(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-color-scheme: dark)").matches;
}

export function resolverModo(tema: string | null | undefined, sistemaOscuro = prefiereOscuro()): Modo {
  if (tema === "auto") return sistemaOscuro ? "dark" : "light";
  return tema === "light" ? "light" : "dark";
}
