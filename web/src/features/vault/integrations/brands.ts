// Brand tiles' drawings: loaded on first use (they are the heaviest part of the
// catalogue) and kept for the page's life; a failed load can be tried again.
import { cargaUnica } from "../../../platform/loadOnce";

export type IconoMarca =
  | { tipo: "color"; viewBox: string; body: string }
  | { tipo: "mono"; path: string; hex: string };

const carga = cargaUnica(() => import("./brandIcons.generated").then((m): Record<string, IconoMarca> => m.ICONOS_MARCAS));

export function iconosCargados(): Record<string, IconoMarca> | null {
  return carga.cargado();
}

export function cargarIconosMarcas(): Promise<Record<string, IconoMarca>> {
  return carga.traer();
}

function aHsl(hex: string): [number, number, number] | null {
  if (!/^[0-9a-f]{6}$/i.test(hex)) return null;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h / 6, s, l];
}

function aHex(h: number, s: number, l: number): string {
  const canal = (n: number) => {
    const k = (n + h * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    const v = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(v * 255).toString(16).padStart(2, "0");
  };
  return `#${canal(0)}${canal(8)}${canal(4)}`;
}

/** The brand colour kept readable on a light tile (lightness ≤ 0.45) and on a dark one (≥ 0.62). */
export function tintes(hex: string): { claro: string; oscuro: string } {
  const hsl = aHsl(hex);
  if (!hsl) return { claro: "#64748b", oscuro: "#94a3b8" };
  const [h, s, l] = hsl;
  const propio = `#${hex.toLowerCase()}`;
  return {
    claro: l <= 0.45 ? propio : aHex(h, s, 0.45),
    oscuro: l >= 0.62 ? propio : aHex(h, s, 0.62),
  };
}
