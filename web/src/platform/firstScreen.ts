// The moment the user first sees a real screen (the tour, the sign-in, the chat or the floating
// avatar): a performance mark "kav:primera-pantalla" in the first frame after the screen mounted,
// and for a returning user "kav:chat-con-lista" in the first frame with the chat screen's entry
// screen leaving and the conversation list drawn. The start benchmark reads them.
//
// A window the native side holds back until its page is ready (the floating avatar) hears of it
// through the DOM event "kav-ventana:lista", sent once the screen is committed, laid out and its
// fonts are in, with the mark "kav:ventana-lista" (its detail says whether the window was already
// on screen then). Not on a frame: a web view whose window is not shown paints none.
import { useEffect } from "react";

export const MARCA_PRIMERA_PANTALLA = "kav:primera-pantalla";
export const MARCA_CHAT_CON_LISTA = "kav:chat-con-lista";
export const EVENTO_VENTANA_LISTA = "kav-ventana:lista";
export const MARCA_VENTANA_LISTA = "kav:ventana-lista";
/** The moment a screen's module is in and can render, "kav:modulo-" and the screen's name. */
export const MARCA_MODULO = "kav:modulo-";
const modulosMarcados = new Set<string>();

/** Marks, once per screen, that its module came in (the start benchmark splits the start there). */
export function marcarModulo(pantalla: string) {
  if (modulosMarcados.has(pantalla) || typeof performance === "undefined") return;
  modulosMarcados.add(pantalla);
  performance.mark(MARCA_MODULO + pantalla);
}
let marcada = false;
let conLista = false;

// What the start can do without (the audio output's set-up for a first sound) waits until the
// user has what they came for: the chat screen's first frame with its list, or another screen's
// first frame. Never longer than its limit: a chat with no conversation draws no list, and a
// hidden window paints no frame.
export const LIMITE_ESPERA_ARRANQUE_MS = 2000;
const enEsperaDelArranque = new Set<() => void>();
let arranqueHecho = false;

// Called in the frame's callback, before that frame is painted: what waited runs in a task of
// its own, after it.
function acabarArranque() {
  if (arranqueHecho) return;
  arranqueHecho = true;
  setTimeout(() => {
    const esperando = [...enEsperaDelArranque];
    enEsperaDelArranque.clear();
    for (const f of esperando) f();
  }, 0);
}

/** Runs `fn` once the start is on screen (at once when it already is), or after `limiteMs`. */
export function trasElArranque(fn: () => void, limiteMs = LIMITE_ESPERA_ARRANQUE_MS) {
  if (arranqueHecho) {
    fn();
    return;
  }
  let hecho = false;
  const una = () => {
    if (hecho) return;
    hecho = true;
    clearTimeout(limite);
    enEsperaDelArranque.delete(una);
    fn();
  };
  const limite = setTimeout(una, limiteMs);
  enEsperaDelArranque.add(una);
}

// From the commit that draws the chat with its list until that frame is on screen, the answers
// of commands that come in are handed on after it, in the order they came: the screen's own reads
// at its mount (the pending actions, the views' counters, the notices) each drew part of the
// screen again and had it styled and laid out again while the frame the user waits for was held
// back. Never longer than its limit, so a window that paints no frame holds nothing for long.
export const LIMITE_RETENCION_MS = 1000;
let retenidas: (() => void)[] | null = null;

/** While the chat's first frame with its list is being drawn, what an answer waits for first. */
export function esperaDelPrimerCuadro(): Promise<void> | null {
  const cola = retenidas;
  return cola ? new Promise((listo) => cola.push(listo)) : null;
}

function soltarRetenidas() {
  const cola = retenidas ?? [];
  retenidas = null;
  for (const f of cola) f();
}

/** Marks "kav:chat-con-lista" once, in the frame after `lista` first holds. */
export function useMarcaChatConLista(lista: boolean) {
  useEffect(() => {
    if (!lista || conLista || typeof performance === "undefined" || typeof requestAnimationFrame === "undefined") return;
    conLista = true;
    if (!arranqueHecho) {
      retenidas = [];
      trasElArranque(soltarRetenidas, LIMITE_RETENCION_MS);
    }
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.mark(MARCA_CHAT_CON_LISTA);
        acabarArranque();
      }),
    );
  }, [lista]);
}

/**
 * Marks "kav:primera-pantalla" once, in the first frame with the screen on it. `conLista`: the
 * start is not over until the screen's list is drawn as well (the chat screen).
 */
export function useMarcaPrimeraPantalla({ conLista: esperaLista = false }: { conLista?: boolean } = {}) {
  useEffect(() => {
    if (marcada || typeof performance === "undefined" || typeof requestAnimationFrame === "undefined") return;
    marcada = true;
    // The first callback runs before the frame with the screen is painted, the second
    // before the next one: by then the screen is on it.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.mark(MARCA_PRIMERA_PANTALLA);
        if (!esperaLista) acabarArranque();
      }),
    );
  }, [esperaLista]);
}

let avisada = false;

/** Tells the native side, once, that this window's screen is in place and can be shown. */
export function useAvisoVentanaLista() {
  useEffect(() => {
    if (avisada) return;
    avisada = true;
    // A layout now: the styles are worked out and the fonts the screen uses are asked for.
    document.body.getBoundingClientRect();
    void document.fonts.ready.then(() => {
      performance.mark(MARCA_VENTANA_LISTA, { detail: { visibilidad: document.visibilityState } });
      document.dispatchEvent(new CustomEvent(EVENTO_VENTANA_LISTA));
    });
  }, []);
}
