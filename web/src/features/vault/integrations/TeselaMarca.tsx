// The small square logo used wherever an outside service is named.
import { KeyRound } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import { cn } from "../../../platform/cn";
import { cargarIconosMarcas, iconosCargados, tintes, type IconoMarca } from "./brands";

export function TeselaMarca({ marca, nombre, className }: { marca: string; nombre: string; className?: string }) {
  const [iconos, setIconos] = useState<Record<string, IconoMarca> | null>(iconosCargados);
  useEffect(() => {
    if (iconos) return;
    let vivo = true;
    cargarIconosMarcas().then(
      (t) => vivo && setIconos(t),
      () => {
        /* the initial stays; the next tile tries again */
      },
    );
    return () => {
      vivo = false;
    };
  }, [iconos]);
  const icono = iconos?.[marca];
  const base = "flex size-9 shrink-0 items-center justify-center overflow-hidden rounded-lg";
  if (icono?.tipo === "color") {
    return (
      <span data-marca={marca} className={cn(base, "border border-black/10 bg-white", className)} aria-hidden>
        <svg viewBox={icono.viewBox} className="size-[58%]" dangerouslySetInnerHTML={{ __html: icono.body }} />
      </span>
    );
  }
  if (icono?.tipo === "mono") {
    const { claro, oscuro } = tintes(icono.hex);
    const estilo = { "--tinte-claro": claro, "--tinte-oscuro": oscuro } as CSSProperties;
    return (
      <span
        data-marca={marca}
        style={estilo}
        className={cn(base, "bg-[var(--tinte-claro)]/12 text-[var(--tinte-claro)] dark:bg-[var(--tinte-oscuro)]/14 dark:text-[var(--tinte-oscuro)]", className)}
        aria-hidden
      >
        <svg viewBox="0 0 24 24" className="size-[55%]" fill="currentColor">
          <path d={icono.path} />
        </svg>
      </span>
    );
  }
  return (
    <span data-marca={marca} className={cn(base, "bg-rose-500/15 font-semibold text-rose-700 dark:text-rose-300", className)} aria-hidden>
      {(nombre.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

/** The key mark of credentials stored by hand or through a key template. */
export function IconoClave({ className }: { className?: string }) {
  return <KeyRound className={cn("size-3.5", className)} aria-hidden />;
}
