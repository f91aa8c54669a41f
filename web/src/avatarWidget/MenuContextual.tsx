import { Check, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../lib/cn";

export interface ElementoMenu {
  id: string;
  etiqueta: string;
  icono?: ReactNode;
  destructivo?: boolean;
  marcado?: boolean;
  alElegir?: () => void;
  submenu?: ElementoMenu[];
  separadorAntes?: boolean;
}

/** A small menu at the top left of the window; closes on Escape, a press outside or a choice. */
export default function MenuContextual({ elementos, alCerrar }: { elementos: ElementoMenu[]; alCerrar: () => void }) {
  const raiz = useRef<HTMLDivElement>(null);
  const [abiertoSub, setAbiertoSub] = useState<string | null>(null);
  useEffect(() => {
    const fuera = (e: PointerEvent) => {
      if (raiz.current && !raiz.current.contains(e.target as Node)) alCerrar();
    };
    const tecla = (e: KeyboardEvent) => {
      if (e.key === "Escape") alCerrar();
    };
    window.addEventListener("pointerdown", fuera, true);
    window.addEventListener("keydown", tecla);
    raiz.current?.querySelector<HTMLElement>("[role^=menuitem]")?.focus();
    return () => {
      window.removeEventListener("pointerdown", fuera, true);
      window.removeEventListener("keydown", tecla);
    };
  }, [alCerrar]);

  const fila = (el: ElementoMenu) => (
    <button
      key={el.id}
      type="button"
      role={el.marcado === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={el.marcado}
      data-menu-item={el.id}
      className={cn(
        "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-[var(--overlay)] focus:bg-[var(--overlay)] focus:outline-none",
        el.destructivo && "text-rose-600",
      )}
      onClick={() => {
        if (el.submenu) {
          setAbiertoSub((s) => (s === el.id ? null : el.id));
          return;
        }
        el.alElegir?.();
        alCerrar();
      }}
      onPointerEnter={() => el.submenu && setAbiertoSub(el.id)}
    >
      <span className="grid size-4 place-items-center">{el.marcado ? <Check className="size-3.5" /> : el.icono}</span>
      <span className="flex-1">{el.etiqueta}</span>
      {el.submenu && <ChevronRight className="size-3.5" aria-hidden />}
    </button>
  );

  return (
    <div
      ref={raiz}
      role="menu"
      data-slot="context-menu-content"
      className="superficie-flotante z-50 min-w-56 rounded-xl border p-1 shadow-xl"
    >
      {elementos.map((el) => (
        <div key={el.id}>
          {el.separadorAntes && <div className="my-1 h-px bg-border" role="separator" />}
          {fila(el)}
          {el.submenu && abiertoSub === el.id && (
            <div role="menu" data-slot="context-menu-sub-content" className="ml-6 border-l pl-1">
              {el.submenu.map(fila)}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
