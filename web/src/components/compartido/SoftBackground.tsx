import { useLayoutEffect, useRef, useState } from "react";
import { cn } from "../../lib/cn";
import { mascaraDisco, type Disco } from "./discoDifuminado";

// Three blurred discs, each a fill in its colour seen through a gradient mask that has
// the blurred disc's shape (see discoDifuminado): the same picture as live blur filters
// without their cost at the first paint.
const discos: (Disco & { color: string; opacity: number })[] = [
  { color: "var(--primary)", ancho: 0.7, alto: 0.75, izquierda: -0.2, arriba: -0.25, opacity: 0.16, blur: 120 },
  { color: "var(--ring)", ancho: 0.55, alto: 0.6, derecha: -0.15, arriba: 0.1, opacity: 0.1, blur: 110 },
  { color: "var(--card)", ancho: 0.75, alto: 0.7, izquierda: 0.15, abajo: -0.3, opacity: 0.12, blur: 130 },
];

const medidaInicial = () =>
  typeof window === "undefined" ? { ancho: 1280, alto: 820 } : { ancho: window.innerWidth, alto: window.innerHeight };

export default function SoftBackground({ className }: { className?: string }) {
  const raiz = useRef<HTMLDivElement>(null);
  const [medida, setMedida] = useState(medidaInicial);
  // Measured before the first paint and on every resize; masks follow the size in pixels
  // because the blur is a fixed number of pixels whatever the window's size.
  useLayoutEffect(() => {
    const el = raiz.current;
    if (!el) return;
    const tomar = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0)
        setMedida((m) => (m.ancho === r.width && m.alto === r.height ? m : { ancho: r.width, alto: r.height }));
    };
    tomar();
    if (typeof ResizeObserver === "undefined") return;
    const obs = new ResizeObserver(tomar);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);

  return (
    <div ref={raiz} aria-hidden className={cn("pointer-events-none absolute inset-0 overflow-hidden", className)}>
      <div className="absolute inset-0 bg-background" />
      {discos.map(({ color, opacity, ...disco }) => {
        const mascara = mascaraDisco(disco, medida.ancho, medida.alto);
        return (
          <div
            key={color}
            data-disco
            className="absolute inset-0"
            style={{ background: color, opacity, maskImage: mascara, WebkitMaskImage: mascara }}
          />
        );
      })}
      <div className="absolute inset-0" style={{ background: "linear-gradient(to top, var(--background), transparent)" }} />
    </div>
  );
}
