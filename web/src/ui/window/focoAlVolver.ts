// A window hidden and shown again (its close button, the tray, the global shortcut) comes back
// with the focus where the user left it. Hidden by its own close or minimise button, the focus
// would still be on that button, and one Enter would hide the window again: it goes back to the
// control that had it before, or to the screen's main field when that control is gone.
import { useEffect } from "react";
import { enfocarPrincipal } from "../shared/focusTrap";

const CONTROLES = "[data-controles-ventana]";

function disponible(e: HTMLElement) {
  return e.isConnected && !e.closest("[inert], [hidden]") && e.getClientRects().length > 0 && !(e as HTMLButtonElement).disabled;
}

export function useFocoAlVolverALaVentana() {
  useEffect(() => {
    let anterior: HTMLElement | null = null;
    let fuera = false;
    const alEnfocar = (e: FocusEvent) => {
      const t = e.target;
      if (t instanceof HTMLElement && t !== document.body && !t.closest(CONTROLES)) anterior = t;
    };
    const alPulsarControl = (e: Event) => {
      if (e.target instanceof Element && e.target.closest(`${CONTROLES} [data-control=cerrar], ${CONTROLES} [data-control=min]`)) fuera = true;
    };
    const volver = () => {
      if (document.visibilityState === "hidden") {
        fuera = true;
        return;
      }
      if (!fuera) return;
      fuera = false;
      const a = document.activeElement;
      const enControl = a instanceof HTMLElement && !!a.closest(CONTROLES);
      const perdido = !a || a === document.body || a === document.documentElement;
      if (!enControl && !perdido) return;
      if (anterior && disponible(anterior)) anterior.focus({ preventScroll: true });
      else if (!enfocarPrincipal() && enControl) (a as HTMLElement).blur();
    };
    document.addEventListener("focusin", alEnfocar);
    document.addEventListener("click", alPulsarControl, true);
    document.addEventListener("visibilitychange", volver);
    window.addEventListener("focus", volver);
    return () => {
      document.removeEventListener("focusin", alEnfocar);
      document.removeEventListener("click", alPulsarControl, true);
      document.removeEventListener("visibilitychange", volver);
      window.removeEventListener("focus", volver);
    };
  }, []);
}
