import { useLayoutEffect, useRef } from "react";
import { cn } from "../../platform/cn";
import { DISCOS_FONDO, ESCALA_FONDO, geometriaDisco, pintarDisco } from "./blurredDisc";

// Three blurred discs, each its colour through the blurred disc's alpha profile (see
// discoDifuminado): the same picture as live blur filters. Screen-sized gradient masks
// still cost about 150 ms of the first frame when painting in software, so the discs are
// painted once into a canvas an eighth of the size and scaled up.

export default function SoftBackground({ className }: { className?: string }) {
  const raiz = useRef<HTMLDivElement>(null);
  const lienzo = useRef<HTMLCanvasElement>(null);
  const muestras = useRef<(HTMLSpanElement | null)[]>([]);

  // Painted before the first frame, again when the size or the theme's colours change.
  useLayoutEffect(() => {
    const el = raiz.current;
    const cv = lienzo.current;
    const ctx = cv?.getContext("2d");
    if (!el || !cv || !ctx) return;
    const capa = document.createElement("canvas").getContext("2d");
    if (!capa) return;
    let pintado = "";
    const pintar = () => {
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return;
      const colores = DISCOS_FONDO.map((_, i) => (muestras.current[i] ? getComputedStyle(muestras.current[i]!).color : ""));
      const clave = `${r.width}x${r.height}|${colores.join("|")}`;
      if (clave === pintado) return;
      pintado = clave;
      const w = Math.max(1, Math.ceil(r.width * ESCALA_FONDO));
      const h = Math.max(1, Math.ceil(r.height * ESCALA_FONDO));
      cv.width = capa.canvas.width = w;
      cv.height = capa.canvas.height = h;
      // The canvas is stretched to the box: its pixels stand for w / width of a pixel each way.
      const escala = w / r.width;
      DISCOS_FONDO.forEach((d, i) => pintarDisco(ctx, capa, geometriaDisco(d, r.width, r.height), colores[i], d.opacity, escala));
    };
    pintar();
    const tema = new MutationObserver(pintar);
    tema.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "style"] });
    const obs = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(pintar);
    obs?.observe(el);
    return () => {
      tema.disconnect();
      obs?.disconnect();
    };
  }, []);

  return (
    <div ref={raiz} aria-hidden className={cn("pointer-events-none absolute inset-0 overflow-hidden", className)}>
      <div className="absolute inset-0 bg-background" />
      {DISCOS_FONDO.map((d, i) => (
        <span
          key={d.color}
          ref={(s) => {
            muestras.current[i] = s;
          }}
          hidden
          style={{ color: d.color }}
        />
      ))}
      <canvas ref={lienzo} data-discos className="absolute inset-0 size-full" width={1} height={1} />
      <div className="absolute inset-0" style={{ background: "linear-gradient(to top, var(--background), transparent)" }} />
    </div>
  );
}
