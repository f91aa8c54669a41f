// The engine's limits, the shapes of its state, and what the screens lend it.
import type { QueryClient } from "@tanstack/react-query";
import { avisar, type Toast } from "../../../../ui/toast/ToastProvider";
import { sonidos } from "../../../../platform/sonidos";
import { reaccionar, type Reaccion } from "../../../../platform/stores/avatarMood";
import { useAuthStore } from "../../../../platform/stores/auth";
import { SIN_CITAS, type AdjuntoPendiente, type FuenteDeCitas } from "../sending";
import type { Message, RunState } from "../types";

export const MAX_TERMINADOS = 40;
export const MS_LIBERAR = 500;
export const MS_SIN_RESPUESTA = 3000;
export const MS_RECIEN_TERMINADO = 5000;
/** Local bubbles kept per conversation while the agent has not stored them. */
export const MAX_SIN_GUARDAR = 12;
/** A stopped turn's bubbles kept per conversation beyond that, while it stays open. */
export const MAX_DETENIDAS = 200;
/** Conversations whose last delivered list is remembered. */
export const MAX_ULTIMAS_ENTREGAS = 20;
/** A finished turn's bubble the agent's list never holds gives way after this many lists and this long. */
export const MAX_ENTREGAS_SIN_GUARDAR = 6;
export const MS_SIN_GUARDAR = 60_000;
/** Pauses between the extra reads while a finished turn's bubbles are missing from the list. */
export const MS_COMPROBACIONES = [1500, 3000, 6000, 12000, 24000];

export interface BurbujaSinGuardar {
  m: Message;
  /** Ids of the list delivered before the bubble was added. */
  previos: string[];
  desde: number;
  entregasTrasFin: number;
  /**
   * A stopped turn's bubbles (the partial reply and the message it answered): what the user saw
   * stays until the agent's stored copy replaces it or the user leaves the conversation.
   */
  deTurnoDetenido?: boolean;
  /** A stopped reply or a steer stands after the stored message its turn answered (its `userMessageKey`). */
  ancla?: string;
  /** A stopped turn's bubble stands before this stored message (the copy of a later bubble). */
  antesDe?: string;
}

/** What the composer (the screen that owns the text field and attachments) lends the engine. */
export interface AdaptadorComposer {
  pendientes(): AdjuntoPendiente[];
  quitar(ids: string[]): void;
  /** Puts a text back into the field. */
  ponerTexto(texto: string): void;
  /**
   * Adds a text to what the field of conversation `sesion` holds (after a blank line), once the
   * field shows that conversation: nothing typed there meanwhile is lost.
   */
  anadirTexto(texto: string, sesion: string): void;
  /** Clears the draft pushed into the field from outside and the quote. */
  limpiarBorradorExterno(): void;
  /** Adds a text to the stored draft of a conversation the field does not show. */
  guardarBorrador(sessionId: string, texto: string): void;
  /**
   * Takes a text given back by `anadirTexto` out of the field of conversation `sesion` again, when
   * the field still ends with it as given back (a text edited since stays).
   */
  retirarTexto(texto: string, sesion: string): void;
  /** The composer's own acceptance rule for one attachment. */
  aceptaAdjunto(a: AdjuntoPendiente): boolean;
}

export const COMPOSER_VACIO: AdaptadorComposer = {
  pendientes: () => [],
  quitar: () => {},
  ponerTexto: () => {},
  anadirTexto: () => {},
  limpiarBorradorExterno: () => {},
  guardarBorrador: () => {},
  retirarTexto: () => {},
  aceptaAdjunto: () => true,
};

export type Sonido = "send" | "select" | "cancel" | "error" | "turnoTerminado" | "success" | "open" | "click";

export interface DepsMotor {
  consultas: QueryClient | null;
  navegar: (ruta: string, opciones?: { replace?: boolean }) => void;
  sonido: (s: Sonido) => void;
  avisar: (t: Toast) => void;
  reaccionar: (r: Reaccion, ms?: number) => void;
  composer: AdaptadorComposer;
  citas: FuenteDeCitas;
  /** A gateway feature is there unless its capabilities say false. */
  tieneCapacidad: (nombre: string) => boolean;
  /** Read-aloud of a final reply, when the configuration asks for it. */
  leerEnVozAlta: (texto: string, id: string) => void;
  lecturaAutomatica: () => boolean;
  /** The visual-view check of a finished turn; answers whether it took the text. */
  comprobarVista: (sessionId: string, texto: string) => void;
  /** The agent refused the sign-in: renew it once, else sign out. */
  sesionCaducada: () => void;
  /**
   * Runs `fn` before the next frame is drawn. With it, the deltas that arrive between two
   * frames reach the screen as one change; without it every delta is written at once.
   */
  antesDelFotograma: ((fn: () => void) => void) | null;
}

export function depsPorDefecto(): DepsMotor {
  return {
    consultas: null,
    navegar: () => {},
    sonido: (s) => sonidos[s](),
    avisar,
    reaccionar,
    composer: COMPOSER_VACIO,
    citas: SIN_CITAS,
    tieneCapacidad: () => true,
    leerEnVozAlta: () => {},
    lecturaAutomatica: () => false,
    comprobarVista: () => {},
    sesionCaducada: () => void useAuthStore.getState().sesionCaducada(),
    antesDelFotograma: null,
  };
}

/**
 * The next animation frame, or a short timer when the page draws none (a hidden window does
 * not), whichever comes first.
 */
export function antesDelSiguienteFotograma(fn: () => void) {
  let cuadro: number | null = null;
  const reserva = setTimeout(() => {
    if (cuadro !== null) cancelAnimationFrame(cuadro);
    fn();
  }, 50);
  if (typeof requestAnimationFrame === "function")
    cuadro = requestAnimationFrame(() => {
      clearTimeout(reserva);
      fn();
    });
}

export interface EstadoRuntime {
  /** A runtime status has been read at least once. */
  leido: boolean;
  alcanzable: boolean;
  mensaje: string | null;
}

/** What screens render; everything else the engine keeps to itself. */
export interface EstadoChat {
  runStates: Record<string, RunState>;
  activeSessionId: string | null;
  /** The displayed messages of the active conversation. */
  mensajes: Message[];
  recienTerminado: boolean;
  /** Texts waiting for the running turn to end. */
  colas: Record<string, string>;
  /** Texts held while the agent cannot be reached. */
  sinRed: Record<string, string>;
  enviando: boolean;
  runtime: EstadoRuntime;
  /** The agent has answered at least once in this page's life: a loss is then an interruption. */
  alcanzadoAntes: boolean;
  reconectando: boolean;
  primeraCarga: boolean;
  /** Conversations waiting for a visual view. */
  esperandoVista: string[];
}

export function estadoInicial(): EstadoChat {
  return {
    runStates: {},
    activeSessionId: null,
    mensajes: [],
    recienTerminado: false,
    colas: {},
    sinRed: {},
    enviando: false,
    runtime: { leido: false, alcanzable: false, mensaje: null },
    alcanzadoAntes: false,
    reconectando: false,
    primeraCarga: true,
    esperandoVista: [],
  };
}

/** What Submit and Send take: a text, or a text with what to show and how. */
export interface Entrada {
  texto: string;
  mostrar?: string;
  visual?: boolean;
  adjuntosInmediatos?: AdjuntoPendiente[];
}

export class ErrorDeLimite extends Error {
  kind = "client_limit";
}

export interface Oyente {
  cancelado: boolean;
  liberar: () => void;
  listo: Promise<void>;
}

export interface ResumenSesion {
  id: string;
  message_count?: number | null;
  [k: string]: unknown;
}

export const CLAVE_SESIONES = ["sessions"] as const;
export const claveMensajes = (s: string) => ["messages", s] as const;

/** A turn the native side no longer follows is cleared once it has been silent this long. */
export const MS_GRACIA = 25000;
