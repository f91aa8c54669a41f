// The window at rest: hidden, minimised or without focus. Nothing on screen should keep
// the processes busy then: CSS animations are paused through an attribute on the root
// element (see index.css) and timers that only change the look ask `enReposo`.
import { useSyncExternalStore } from "react";

const oyentes = new Set<() => void>();

export function enReposo(): boolean {
  if (typeof document === "undefined") return false;
  return document.visibilityState === "hidden" || !document.hasFocus();
}

function actualizar() {
  const quieta = enReposo();
  document.documentElement.toggleAttribute("data-en-reposo", quieta);
  for (const o of oyentes) o();
}

let instalado = false;

export function instalarReposo() {
  if (instalado || typeof window === "undefined") return;
  instalado = true;
  document.addEventListener("visibilitychange", actualizar);
  window.addEventListener("blur", actualizar);
  window.addEventListener("focus", actualizar);
  actualizar();
}

function suscribir(o: () => void) {
  oyentes.add(o);
  return () => oyentes.delete(o);
}

/** True while the window is at rest; re-renders when that changes. */
export function useEnReposo(): boolean {
  return useSyncExternalStore(suscribir, enReposo, () => false);
}
