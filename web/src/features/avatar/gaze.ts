import { useEffect, useState, type RefObject } from "react";
import type { Mirada } from "./face";
import { ANCHO_DIBUJO, RECORRIDO_MIRADA } from "./drawing";

const componente = (v: number, rango: number) => {
  const r = Math.round(Math.min(1, Math.max(-1, v / rango)) * 100) / 100;
  return Object.is(r, -0) ? 0 : r;
};

/** Where the eyes look for a point this many pixels away from the face's centre. */
export function direccionDeMirada(dx: number, dy: number, rango = 360): Mirada {
  return [componente(dx, rango), componente(dy, rango)];
}

/**
 * The gaze a face `tamano` pixels wide shows: `nueva`, unless it would move the eyes by less
 * than a screen pixel from `mostrada`, which then stays (the same value, so nothing is drawn
 * again). Typing moves the gaze a fraction of a pixel at every key; the steps add up against
 * the gaze shown, so the eyes still follow.
 */
export function miradaVisible(mostrada: Mirada | null, nueva: Mirada | null, tamano: number): Mirada | null {
  if (!mostrada || !nueva) return nueva;
  const escala = tamano / ANCHO_DIBUJO;
  const dx = Math.abs(nueva[0] - mostrada[0]) * RECORRIDO_MIRADA[0] * escala;
  const dy = Math.abs(nueva[1] - mostrada[1]) * RECORRIDO_MIRADA[1] * escala;
  return dx < 1 && dy < 1 ? mostrada : nueva;
}

export function centroDe(el: Element): [number, number] {
  const r = el.getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
}

const SIN_MOVIMIENTO_MS = 8000;

/** The eyes follow the pointer inside the page while enabled; after 8 s of stillness they let go. */
export function useSeguirPuntero(activo: boolean, cara: RefObject<Element | null>): Mirada | null {
  const [mirada, setMirada] = useState<Mirada | null>(null);
  useEffect(() => {
    if (!activo) {
      setMirada(null);
      return;
    }
    let raf: number | null = null;
    let ultimo: PointerEvent | null = null;
    let quieto: ReturnType<typeof setTimeout> | null = null;
    const soltar = () => setMirada(null);
    const alMover = (e: PointerEvent) => {
      ultimo = e;
      if (quieto) clearTimeout(quieto);
      quieto = setTimeout(soltar, SIN_MOVIMIENTO_MS);
      if (raf !== null) return;
      raf = requestAnimationFrame(() => {
        raf = null;
        const el = cara.current;
        if (!el || !ultimo) return;
        const [cx, cy] = centroDe(el);
        const m = direccionDeMirada(ultimo.clientX - cx, ultimo.clientY - cy);
        setMirada((antes) => (antes && antes[0] === m[0] && antes[1] === m[1] ? antes : m));
      });
    };
    const alSalir = () => soltar();
    window.addEventListener("pointermove", alMover, { passive: true });
    document.documentElement.addEventListener("pointerleave", alSalir);
    return () => {
      window.removeEventListener("pointermove", alMover);
      document.documentElement.removeEventListener("pointerleave", alSalir);
      if (raf !== null) cancelAnimationFrame(raf);
      if (quieto) clearTimeout(quieto);
    };
  }, [activo, cara]);
  return mirada;
}
