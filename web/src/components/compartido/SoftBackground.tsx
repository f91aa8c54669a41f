import { useLayoutEffect, useRef } from "react";
import { cn } from "../../lib/cn";
import { geometriaDisco, pintarDisco, type Disco } from "./discoDifuminado";

// Three blurred discs, each its colour through the blurred disc's alpha profile (see
// discoDifuminado): the same picture as live blur filters. Screen-sized gradient masks
// still cost about 150 ms of the first frame when painting in software, so the discs are
// painted once into a canvas an eighth of the size and scaled up: blurred by 110 px and
// more, the picture has nothing finer than that canvas holds.
const discos: (Disco & { color: string; opacity: number })[] = [
  { color: "var(--primary)", ancho: 0.7, alto: 0.75, izquierda: -0.2, arriba: -0.25, opacity: 0.16, blur: 120 },
  { color: "var(--ring)", ancho: 0.55, alto: 0.6, derecha: -0.15, arriba: 0.1, opacity: 0.1, blur: 110 },
  { color: "var(--card)", ancho: 0.75, alto: 0.7, izquierda: 0.15, abajo: -0.3, opacity: 0.12, blur: 130 },
];

export const ESCALA_FONDO = 1 / 8;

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
      const colores = discos.map((_, i) => (muestras.current[i] ? getComputedStyle(muestras.current[i]!).color : ""));
      const clave = `${r.width}x${r.height}|${colores.join("|")}`;
      if (clave === pintado) return;
      pintado = clave;
      const w = Math.max(1, Math.ceil(r.width * ESCALA_FONDO));
      const h = Math.max(1, Math.ceil(r.height * ESCALA_FONDO));
      cv.width = capa.canvas.width = w;
      cv.height = capa.canvas.height = h;
      // The canvas is stretched to the box: its pixels stand for w / width of a pixel each way.
      const escala = w / r.width;
      ctx.clearRect(0, 0, w, h);
      discos.forEach((d, i) => pintarDisco(ctx, capa, geometriaDisco(d, r.width, r.height), colores[i], d.opacity, escala));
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
      {discos.map((d, i) => (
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
