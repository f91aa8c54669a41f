import { useSyncExternalStore } from "react";
import { ES_MOVIL } from "../../platform/platform";

export interface Disposicion {
  isMobile: boolean;
  isTablet: boolean;
  isDesktop: boolean;
  isTouch: boolean;
  isPortrait: boolean;
  isLandscape: boolean;
  width: number;
  height: number;
}

export function calcularDisposicion(width: number, height: number, tactil = ES_MOVIL): Disposicion {
  return {
    isMobile: tactil && width < 768,
    isTablet: tactil && width >= 768,
    isDesktop: !tactil,
    isTouch: tactil,
    isPortrait: height >= width,
    isLandscape: width > height,
    width,
    height,
  };
}

const SIN_VENTANA = calcularDisposicion(1920, 1080, false);
let instantanea: Disposicion =
  typeof window === "undefined" ? SIN_VENTANA : calcularDisposicion(window.innerWidth, window.innerHeight);
const oyentes = new Set<() => void>();
let cuadro = 0;

function medir() {
  cuadro = 0;
  const { innerWidth: w, innerHeight: h } = window;
  if (w === instantanea.width && h === instantanea.height) return;
  instantanea = calcularDisposicion(w, h);
  oyentes.forEach((o) => o());
}

const programar = () => {
  if (!cuadro) cuadro = requestAnimationFrame(medir);
};

function suscribir(o: () => void) {
  if (oyentes.size === 0) {
    window.addEventListener("resize", programar);
    window.addEventListener("orientationchange", programar);
    medir();
  }
  oyentes.add(o);
  return () => {
    oyentes.delete(o);
    if (oyentes.size === 0) {
      window.removeEventListener("resize", programar);
      window.removeEventListener("orientationchange", programar);
      if (cuadro) cancelAnimationFrame(cuadro);
      cuadro = 0;
    }
  };
}

export function useResponsiveLayout(): Disposicion {
  return useSyncExternalStore(suscribir, () => instantanea, () => SIN_VENTANA);
}

/**
 * Turns gaps written [[like this]] into [like this] and answers where the first one is,
 * brackets included, so the composer can select it.
 */
export function marcarSeleccion(texto: string): { texto: string; seleccion: { inicio: number; fin: number } | null } {
  let seleccion: { inicio: number; fin: number } | null = null;
  let salida = "";
  let resto = texto;
  const patron = /\[\[([^\]]*)\]\]/;
  for (let m = patron.exec(resto); m; m = patron.exec(resto)) {
    salida += resto.slice(0, m.index);
    const parte = `[${m[1]}]`;
    if (!seleccion) seleccion = { inicio: salida.length, fin: salida.length + parte.length };
    salida += parte;
    resto = resto.slice(m.index + m[0].length);
  }
  return { texto: salida + resto, seleccion };
}
