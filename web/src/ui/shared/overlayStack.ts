import { useEffect, useRef } from "react";
import { focoPuestoAlAbrir } from "./focusTrap";

// Floating panels and dialogs stack up. Escape closes only the one on top, and each open
// overlay owns one history entry, so the back gesture closes it too.

interface Entrada {
  id: number;
  cerrar: () => void;
  consumida: boolean;
}

const pila: Entrada[] = [];
let siguienteId = 1;
let saltar = 0;
// Ids of the history entries this page pushed and has not left yet, oldest first. Steps
// back are asynchronous, so two overlays closed in a row cannot both read history.state.
const enHistorial: number[] = [];
let instalada = false;

const SELECTOR_MENU_CONTEXTUAL = '[data-slot="context-menu-content"], [data-slot="context-menu-sub-content"]';

/** Escape there belongs to the field or the menu, never to the panel around it. */
export function escapeEsDelObjetivo(objetivo: EventTarget | null): boolean {
  if (!(objetivo instanceof Element)) return false;
  // A control that is taking key presses for itself (the shortcut recorder) uses Escape to stop.
  if (objetivo.closest("[data-teclas-propias]")) return true;
  if (objetivo.closest(SELECTOR_MENU_CONTEXTUAL) !== null) return true;
  // A field the panel itself put the focus in, untouched by the user, holds nothing Escape could undo.
  if (focoPuestoAlAbrir(objetivo)) return false;
  const etiqueta = objetivo.tagName;
  if (etiqueta === "INPUT" || etiqueta === "TEXTAREA" || etiqueta === "SELECT") return true;
  return objetivo instanceof HTMLElement && (objetivo.isContentEditable || objetivo.closest("[contenteditable=''], [contenteditable='true']") !== null);
}

function alPulsar(e: KeyboardEvent) {
  if (e.key !== "Escape" || escapeEsDelObjetivo(e.target)) return;
  const arriba = pila[pila.length - 1];
  if (!arriba) return;
  e.stopPropagation();
  arriba.cerrar();
}

let enCalma: (() => void)[] = [];
function avisarCalma() {
  if (saltar > 0 || pasosPendientes > 0) return;
  const esperan = enCalma;
  enCalma = [];
  for (const r of esperan) r();
}

/**
 * Resolves once the history steps of overlays that closed have landed (at most `tope` ms
 * later), so a route change made next is not undone by one of them.
 */
export function historialEnCalma(tope = 1000): Promise<void> {
  if (saltar === 0 && pasosPendientes === 0) return Promise.resolve();
  return new Promise((r) => {
    enCalma.push(r);
    setTimeout(r, tope);
  });
}

function alVolver() {
  if (saltar > 0) {
    saltar -= 1; // the step back we took ourselves when an overlay closed by other means
    avisarCalma();
    return;
  }
  const arriba = pila[pila.length - 1];
  if (!arriba) return;
  const i = enHistorial.indexOf(arriba.id);
  if (i >= 0) enHistorial.splice(i, 1);
  arriba.consumida = true;
  arriba.cerrar();
}

let pasosPendientes = 0;

// Steps back asked for in one task go out as one traversal: a second back() issued before
// the first has landed is dropped by the browser, which would leave a stale entry.
function retroceder() {
  pasosPendientes += 1;
  if (pasosPendientes > 1) return;
  queueMicrotask(() => {
    const n = pasosPendientes;
    pasosPendientes = 0;
    saltar += 1;
    history.go(-n);
  });
}

function instalar() {
  if (instalada || typeof window === "undefined") return;
  instalada = true;
  window.addEventListener("keydown", alPulsar, true);
  window.addEventListener("popstate", alVolver);
}

export function useEnPilaSuperpuesta(abierto: boolean, cerrar: () => void) {
  const actual = useRef(cerrar);
  actual.current = cerrar;
  useEffect(() => {
    if (!abierto) return;
    instalar();
    const entrada: Entrada = { id: siguienteId++, cerrar: () => actual.current(), consumida: false };
    pila.push(entrada);
    // The router's own state stays in the entry, so the route does not change.
    const estado = history.state && typeof history.state === "object" ? history.state : {};
    history.pushState({ ...estado, kavOverlay: entrada.id }, "");
    enHistorial.push(entrada.id);
    return () => {
      const i = pila.indexOf(entrada);
      if (i >= 0) pila.splice(i, 1);
      if (entrada.consumida) return;
      const ultimo = enHistorial[enHistorial.length - 1] === entrada.id;
      const actual = history.state && history.state.kavOverlay === entrada.id;
      if (ultimo && (actual || saltar > 0 || pasosPendientes > 0)) {
        enHistorial.pop();
        retroceder();
      } else {
        const j = enHistorial.indexOf(entrada.id);
        if (j >= 0) enHistorial.splice(j, 1);
      }
    };
  }, [abierto]);
}

export const superpuestasAbiertas = () => pila.length;
