// The keys of a menu drawn by the page: it takes the focus on its first item when it opens, the
// arrow keys (and Home, End) move between its items, and when it goes away the focus goes back
// to what opened it instead of falling to the page's body.
import { useEffect, type RefObject } from "react";

const ITEMS = '[role="menuitem"]:not([disabled]), [role="menuitemcheckbox"]:not([disabled]), [role="menuitemradio"]:not([disabled])';

/** Moves the focus among `elementos` by the arrow, Home and End keys; true when the key was one of them. */
export function moverConFlechas(e: KeyboardEvent | React.KeyboardEvent, elementos: HTMLElement[], vertical = true): boolean {
  if (!elementos.length) return false;
  const actual = elementos.indexOf(document.activeElement as HTMLElement);
  const siguiente = vertical ? "ArrowDown" : "ArrowRight";
  const anterior = vertical ? "ArrowUp" : "ArrowLeft";
  let destino: number;
  if (e.key === siguiente) destino = actual < 0 ? 0 : (actual + 1) % elementos.length;
  else if (e.key === anterior) destino = actual < 0 ? elementos.length - 1 : (actual - 1 + elementos.length) % elementos.length;
  else if (e.key === "Home") destino = 0;
  else if (e.key === "End") destino = elementos.length - 1;
  else return false;
  e.preventDefault();
  elementos[destino]!.focus();
  return true;
}

export function useMenuKeys(ref: RefObject<HTMLElement | null>, abierto: boolean) {
  useEffect(() => {
    const menu = ref.current;
    if (!abierto || !menu) return;
    const abridor = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const items = () => Array.from(menu.querySelectorAll<HTMLElement>(ITEMS));
    items()[0]?.focus({ preventScroll: true });
    const tecla = (e: KeyboardEvent) => {
      moverConFlechas(e, items());
    };
    menu.addEventListener("keydown", tecla);
    return () => {
      menu.removeEventListener("keydown", tecla);
      const activo = document.activeElement;
      const perdido = !activo || activo === document.body || menu.contains(activo) || !activo.isConnected;
      if (perdido && abridor?.isConnected) abridor.focus({ preventScroll: true });
    };
  }, [ref, abierto]);
}
