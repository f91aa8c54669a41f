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
  instalarFocoDelPrograma();
}

function suscribir(o: () => void) {
  oyentes.add(o);
  return () => oyentes.delete(o);
}

/** True while the window is at rest; re-renders when that changes. */
export function useEnReposo(): boolean {
  return useSyncExternalStore(suscribir, enReposo, () => false);
}

// ---- the program at rest --------------------------------------------------------------
// Polls and clocks that only serve someone looking at the program wait while no window of it
// holds the focus. The floating avatar is another window of the same origin: each page says on
// a channel when it gains or loses the focus, so typing in the avatar's chat does not count as
// having left the program. A hidden page is at rest whatever the others say.
const CANAL_FOCO = "kav:foco";
/** A switch between two windows of the program blurs one before the other says it has the focus. */
export const MS_GRACIA_FOCO = 300;

const yo = Math.random().toString(36).slice(2);
const ajenasConFoco = new Set<string>();
const oyentesPrograma = new Set<(enReposo: boolean) => void>();
let canalFoco: BroadcastChannel | null = null;
let programaQuieto = false;
let gracia: ReturnType<typeof setTimeout> | null = null;
let anunciado: boolean | null = null;

function sinNingunFoco(): boolean {
  if (typeof document === "undefined") return false;
  if (document.visibilityState === "hidden") return true;
  return !document.hasFocus() && ajenasConFoco.size === 0;
}

function anunciar() {
  const conFoco = typeof document !== "undefined" && document.visibilityState !== "hidden" && document.hasFocus();
  if (anunciado === conFoco) return;
  anunciado = conFoco;
  canalFoco?.postMessage({ id: yo, foco: conFoco });
}

function fijarPrograma(quieto: boolean) {
  if (programaQuieto === quieto) return;
  programaQuieto = quieto;
  for (const o of oyentesPrograma) o(quieto);
}

function actualizarPrograma() {
  if (!sinNingunFoco()) {
    if (gracia !== null) clearTimeout(gracia);
    gracia = null;
    fijarPrograma(false);
    return;
  }
  if (programaQuieto || gracia !== null) return;
  gracia = setTimeout(() => {
    gracia = null;
    fijarPrograma(sinNingunFoco());
  }, MS_GRACIA_FOCO);
}

function alMensajeDeFoco(e: MessageEvent) {
  const m = e.data as { id?: unknown; foco?: unknown; pregunta?: unknown } | null;
  if (!m || typeof m.id !== "string" || m.id === yo) return;
  if (m.pregunta === true) {
    // A window that just opened asks who holds the focus.
    anunciado = null;
    anunciar();
    return;
  }
  if (m.foco === true) ajenasConFoco.add(m.id);
  else ajenasConFoco.delete(m.id);
  actualizarPrograma();
}

function instalarFocoDelPrograma() {
  try {
    canalFoco = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(CANAL_FOCO);
  } catch {
    canalFoco = null;
  }
  if (canalFoco) {
    canalFoco.onmessage = alMensajeDeFoco;
    canalFoco.postMessage({ id: yo, pregunta: true });
  }
  window.addEventListener("pagehide", () => canalFoco?.postMessage({ id: yo, foco: false }));
  const alCambiar = () => {
    anunciar();
    actualizarPrograma();
  };
  document.addEventListener("visibilitychange", alCambiar);
  window.addEventListener("blur", alCambiar);
  window.addEventListener("focus", alCambiar);
  programaQuieto = sinNingunFoco();
  anunciar();
}

/** True while no window of the program has the focus, or this page is hidden. */
export function programaEnReposo(): boolean {
  return programaQuieto;
}

/** Called with the new state each time the program goes to rest or comes back; returns the unsubscribe. */
export function alCambiarReposoDelPrograma(fn: (enReposo: boolean) => void): () => void {
  oyentesPrograma.add(fn);
  return () => oyentesPrograma.delete(fn);
}
