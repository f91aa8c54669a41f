import { useEffect, useRef } from "react";
import { usePrefiereMenosMovimiento } from "../../avatar";
import { avanzar, DURACION_MS, nuevaPieza, opacidadEn, PIEZAS } from "./confetti";

/** Drops a burst each time `contador` grows. */
export default function Confeti({ contador }: { contador: number }) {
  const lienzo = useRef<HTMLCanvasElement>(null);
  const quieto = usePrefiereMenosMovimiento();
  useEffect(() => {
    const c = lienzo.current;
    const ctx = c?.getContext?.("2d");
    if (!c || !ctx || quieto || contador <= 0) return;
    c.width = c.clientWidth;
    c.height = c.clientHeight;
    let piezas = Array.from({ length: PIEZAS }, () => nuevaPieza(c.width, c.height));
    const inicio = performance.now();
    let marco = 0;
    const dibujar = (ahora: number) => {
      const t = ahora - inicio;
      ctx.clearRect(0, 0, c.width, c.height);
      if (t >= DURACION_MS) return;
      c.style.opacity = String(opacidadEn(t));
      piezas = piezas.map(avanzar);
      for (const p of piezas) {
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.rotate(p.giro);
        ctx.fillStyle = p.color;
        ctx.fillRect(-p.ancho / 2, -p.alto / 2, p.ancho, p.alto);
        ctx.restore();
      }
      marco = requestAnimationFrame(dibujar);
    };
    marco = requestAnimationFrame(dibujar);
    return () => {
      cancelAnimationFrame(marco);
      ctx.clearRect(0, 0, c.width, c.height);
    };
  }, [contador, quieto]);
  return <canvas ref={lienzo} aria-hidden data-confeti={contador} className="pointer-events-none fixed inset-0 z-50 size-full" />;
}
