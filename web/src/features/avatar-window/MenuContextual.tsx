import * as ContextMenu from "@radix-ui/react-context-menu";
import { Check, ChevronRight } from "lucide-react";
import { Fragment, useRef, type ReactElement, type ReactNode } from "react";
import { cn } from "../../platform/cn";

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

const FILA =
  "flex w-full cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm outline-none data-[highlighted]:bg-[var(--overlay)] data-[state=open]:bg-[var(--overlay)]";
const CAJA = "superficie-flotante z-50 min-w-56 rounded-xl border p-1 shadow-xl";

function Fila({ el }: { el: ElementoMenu }) {
  const contenido = (
    <>
      <span className="grid size-4 place-items-center">{el.marcado ? <Check className="size-3.5" aria-hidden /> : el.icono}</span>
      <span className="flex-1">{el.etiqueta}</span>
    </>
  );
  if (el.submenu)
    return (
      <ContextMenu.Sub>
        <ContextMenu.SubTrigger data-menu-item={el.id} className={FILA}>
          {contenido}
          <ChevronRight className="size-3.5" aria-hidden />
        </ContextMenu.SubTrigger>
        <ContextMenu.Portal>
          <ContextMenu.SubContent data-slot="context-menu-sub-content" className={cn(CAJA, "min-w-40")} collisionPadding={8}>
            <ContextMenu.RadioGroup value={el.submenu.find((s) => s.marcado)?.id}>
              {el.submenu.map((s) => (
                <ContextMenu.RadioItem key={s.id} value={s.id} data-menu-item={s.id} className={FILA} onSelect={() => s.alElegir?.()}>
                  <span className="grid size-4 place-items-center">
                    <ContextMenu.ItemIndicator>
                      <Check className="size-3.5" aria-hidden />
                    </ContextMenu.ItemIndicator>
                  </span>
                  <span className="flex-1">{s.etiqueta}</span>
                </ContextMenu.RadioItem>
              ))}
            </ContextMenu.RadioGroup>
          </ContextMenu.SubContent>
        </ContextMenu.Portal>
      </ContextMenu.Sub>
    );
  return (
    <ContextMenu.Item data-menu-item={el.id} className={cn(FILA, el.destructivo && "text-rose-600")} onSelect={() => el.alElegir?.()}>
      {contenido}
    </ContextMenu.Item>
  );
}

/**
 * The right-click menu of `children`, opened under it. A right click first awaits
 * `antesDeAbrir` (the window making room for the menu), so the menu is placed in the space it
 * will be shown in rather than in the small window it was asked from.
 */
export default function MenuContextual({
  elementos,
  antesDeAbrir,
  alCambiar,
  children,
}: {
  elementos: ElementoMenu[];
  antesDeAbrir: () => Promise<void>;
  alCambiar: (abierto: boolean) => void;
  children: ReactElement;
}) {
  const disparador = useRef<HTMLElement>(null);
  const propia = useRef(false);

  const pedir = async () => {
    await antesDeAbrir();
    const el = disparador.current;
    if (!el?.isConnected) return;
    const caja = el.getBoundingClientRect();
    propia.current = true;
    try {
      // The menu opens through the trigger's own path, at the point it is given: under the avatar.
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: caja.left, clientY: caja.bottom + 8 }));
    } finally {
      propia.current = false;
    }
  };

  return (
    <ContextMenu.Root modal={false} onOpenChange={alCambiar}>
      <ContextMenu.Trigger
        asChild
        ref={disparador}
        onContextMenu={(e) => {
          if (propia.current) return;
          e.preventDefault();
          void pedir();
        }}
      >
        {children}
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content
          data-slot="context-menu-content"
          className={CAJA}
          collisionPadding={8}
          // A second right click on the avatar moves the menu instead of closing and reopening it
          // (which would shrink the window and grow it again).
          onPointerDownOutside={(e) => {
            if (e.detail.originalEvent.button === 2 && disparador.current?.contains(e.target as Node)) e.preventDefault();
          }}
        >
          {elementos.map((el) => (
            <Fragment key={el.id}>
              {el.separadorAntes && <ContextMenu.Separator className="my-1 h-px bg-border" />}
              <Fila el={el} />
            </Fragment>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
