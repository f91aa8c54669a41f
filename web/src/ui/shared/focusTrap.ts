// Where the keyboard focus goes when a panel opens and closes. A panel that opens takes the focus
// (its marked control, else its first field, else its first control); a modal one keeps Tab inside
// it; one that covers part of the screen makes what it covers inert, so Tab and a screen reader
// never walk controls the user cannot see. On close the focus goes back to what opened the panel,
// or, when that is gone, to the screen's main field: never to the page's body.
import { useEffect, type RefObject } from "react";

const ENFOCABLES =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function visible(e: HTMLElement) {
  return !e.closest("[inert], [hidden]") && e.getClientRects().length > 0;
}

export function enfocables(raiz: HTMLElement): HTMLElement[] {
  return Array.from(raiz.querySelectorAll<HTMLElement>(ENFOCABLES)).filter(visible);
}

/** The control a screen or panel starts with: the one marked for it, its first field, its first control. */
export function primerEnfocable(raiz: HTMLElement): HTMLElement | null {
  const todos = enfocables(raiz);
  return (
    todos.find((e) => e.hasAttribute("data-autofocus")) ??
    todos.find((e) => e.matches('input:not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="color"]), textarea, [contenteditable="true"]')) ??
    todos[0] ??
    null
  );
}

/** The screen's main field (the composer, a sign-in field), where focus falls when nothing else can take it. */
export function enfocarPrincipal(): boolean {
  const principal = Array.from(document.querySelectorAll<HTMLElement>("[data-foco-principal]")).find(visible);
  if (!principal) return false;
  principal.focus({ preventScroll: true });
  return document.activeElement === principal;
}

// The field a panel put the focus in when it opened, until the user types in it or leaves it.
// Escape there is not the field's yet: the user never went into it, and keeping Escape in it
// would leave a panel that opens on its search field with no way out by Escape.
const puestosAlAbrir = new WeakSet<Element>();

export function focoPuestoAlAbrir(e: Element): boolean {
  return puestosAlAbrir.has(e);
}

function ponerAlAbrir(e: HTMLElement) {
  e.focus({ preventScroll: true });
  if (document.activeElement !== e) return;
  puestosAlAbrir.add(e);
  const soltar = () => {
    puestosAlAbrir.delete(e);
    e.removeEventListener("input", soltar);
    e.removeEventListener("blur", soltar);
  };
  e.addEventListener("input", soltar);
  e.addEventListener("blur", soltar);
}

/**
 * A screen that replaces the one holding the focus (the sign-in giving way to the chat) leaves it
 * on the page's body, where the keyboard has nothing to act on: the new screen's main control
 * takes it once it is drawn, while the screen may still be loading (a few seconds after `clave`
 * changes).
 */
export function useFocoAlCambiarDePantalla(clave: string) {
  useEffect(() => {
    let vueltas = 0;
    const id = window.setInterval(() => {
      const a = document.activeElement;
      const perdido = !a || a === document.body || a === document.documentElement;
      if ((perdido && enfocarPrincipal()) || ++vueltas >= 80) window.clearInterval(id);
    }, 100);
    return () => window.clearInterval(id);
  }, [clave]);
}

/**
 * Tab past the page's last control (or Shift+Tab before its first) would leave the web view for a
 * window that has nothing else to focus, and the focus would sit on the body for one press: in
 * this window it goes round to the other end instead. Panels that keep Tab inside them answer
 * first (their listener captures).
 */
export function useTabDaLaVuelta() {
  useEffect(() => {
    const alPulsar = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const todos = enfocables(document.body);
      if (todos.length === 0) return;
      const a = document.activeElement;
      const perdido = !a || a === document.body || a === document.documentElement;
      const destino = perdido
        ? e.shiftKey ? todos[todos.length - 1] : todos[0]
        : !e.shiftKey && a === todos[todos.length - 1]
          ? todos[0]
          : e.shiftKey && a === todos[0]
            ? todos[todos.length - 1]
            : null;
      if (!destino) return;
      e.preventDefault();
      destino.focus();
    };
    document.addEventListener("keydown", alPulsar);
    return () => document.removeEventListener("keydown", alPulsar);
  }, []);
}

function focoPerdido(panel: HTMLElement | null) {
  const activo = document.activeElement;
  return !activo || activo === document.body || activo === document.documentElement || (panel ? panel.contains(activo) : false) || !activo.isConnected;
}

/** Makes inert what lies under `panel` inside the element it is positioned against. */
function volverInerteLoCubierto(panel: HTMLElement): () => void {
  const tope = panel.offsetParent ?? document.body;
  const marcados: HTMLElement[] = [];
  let nodo: HTMLElement | null = panel;
  while (nodo && nodo !== tope && nodo.parentElement) {
    for (const hermano of Array.from(nodo.parentElement.children)) {
      if (hermano === nodo || !(hermano instanceof HTMLElement) || hermano.inert) continue;
      hermano.inert = true;
      marcados.push(hermano);
    }
    nodo = nodo.parentElement;
  }
  return () => {
    for (const e of marcados) e.inert = false;
  };
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, open: boolean, modo: "modal" | "cubre") {
  useEffect(() => {
    const panel = ref.current;
    if (!open || !panel) return;
    const abridor = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const liberar = modo === "cubre" ? volverInerteLoCubierto(panel) : () => {};
    // The panel's content may still be loading: take the focus once there is something to take it.
    let esperando = 0;
    const tomar = () => {
      if (!panel.isConnected) return;
      if (panel.contains(document.activeElement)) return;
      const primero = primerEnfocable(panel);
      if (primero) ponerAlAbrir(primero);
      else if (esperando++ < 20) marco = requestAnimationFrame(tomar);
      else {
        panel.tabIndex = -1;
        panel.focus({ preventScroll: true });
      }
    };
    let marco = requestAnimationFrame(tomar);
    tomar();
    const alTeclear = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || modo !== "modal") return;
      const todos = enfocables(panel);
      if (!todos.length) {
        e.preventDefault();
        return;
      }
      const primero = todos[0]!;
      const ultimo = todos[todos.length - 1]!;
      const activo = document.activeElement;
      if (e.shiftKey && (activo === primero || !panel.contains(activo))) {
        e.preventDefault();
        ultimo.focus();
      } else if (!e.shiftKey && (activo === ultimo || !panel.contains(activo))) {
        e.preventDefault();
        primero.focus();
      }
    };
    document.addEventListener("keydown", alTeclear, true);
    return () => {
      cancelAnimationFrame(marco);
      document.removeEventListener("keydown", alTeclear, true);
      liberar();
      if (!focoPerdido(panel)) return;
      if (abridor && abridor.isConnected && visible(abridor) && !panel.contains(abridor)) abridor.focus({ preventScroll: true });
      else enfocarPrincipal();
    };
  }, [ref, open, modo]);
}
