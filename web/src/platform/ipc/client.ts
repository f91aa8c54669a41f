import { puente, type Unlisten } from "./bridge";
import { esperaDelPrimerCuadro } from "../firstScreen";

/** What every failed command gives the screens. */
export interface ErrorIpc {
  kind: string;
  message: string;
  [extra: string]: unknown;
}

export function esErrorIpc(v: unknown): v is ErrorIpc {
  return typeof v === "object" && v !== null && "kind" in v && "message" in v;
}

export function normalizarError(fallo: unknown): ErrorIpc {
  if (esErrorIpc(fallo)) return fallo;
  if (fallo instanceof Error && typeof fallo.message === "string") {
    return { kind: "internal", message: fallo.message };
  }
  return { kind: "internal", message: String(fallo) };
}

type Observador = (comando: string, args: Record<string, unknown> | undefined, resultado: unknown) => void;
const observadores = new Set<Observador>();

/**
 * Lets a store hear about successful commands without every caller remembering to tell it
 * (the configuration store uses it to pick up fields that native commands change).
 */
export function alCompletarComando(fn: Observador): () => void {
  observadores.add(fn);
  return () => observadores.delete(fn);
}

type ObservadorDeFallo = (comando: string, error: ErrorIpc) => void;
const observadoresDeFallo = new Set<ObservadorDeFallo>();

/** The same for refused commands (the full-disk mark hears every refusal for want of room). */
export function alFallarComando(fn: ObservadorDeFallo): () => void {
  observadoresDeFallo.add(fn);
  return () => observadoresDeFallo.delete(fn);
}

/** Calls a command of the program; every rejection is an `ErrorIpc`. */
export async function invocar_comando<T = unknown>(comando: string, args?: Record<string, unknown>): Promise<T> {
  let resultado: unknown;
  let error: ErrorIpc | null = null;
  try {
    resultado = await (args === undefined ? puente().invoke(comando) : puente().invoke(comando, args));
  } catch (fallo) {
    error = normalizarError(fallo);
  }
  // An answer or a refusal alike, while the chat's first frame with its list is being drawn.
  const espera = esperaDelPrimerCuadro();
  if (espera) await espera;
  if (error) {
    for (const o of observadoresDeFallo) {
      try {
        o(comando, error);
      } catch (e) {
        console.error("[Kav] observador de comandos:", e);
      }
    }
    throw error;
  }
  for (const o of observadores) {
    try {
      o(comando, args, resultado);
    } catch (e) {
      console.error("[Kav] observador de comandos:", e);
    }
  }
  return resultado as T;
}

/**
 * For the few commands whose callers want the failure exactly as the native side sent it
 * (`fetch_update_manifest`, `window_backdrop_kind`, `window_set_backdrop`).
 */
export function invocarCrudo<T = unknown>(comando: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (args === undefined ? puente().invoke(comando) : puente().invoke(comando, args)) as Promise<T>;
  } catch (fallo) {
    return Promise.reject(fallo);
  }
}

export interface EventoNativo<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export interface OpcionesEscucha {
  /** Only events sent to windows or web views with this label. */
  target?: string;
}

let siguienteId = 1;

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export async function escuchar<P = unknown>(
  evento: string,
  manejador: (e: EventoNativo<P>) => void,
  opciones: OpcionesEscucha = {},
): Promise<Unlisten> {
  const id = siguienteId++;
  let vivo = true;
  const desdePuente = await puente().listen(
    evento,
    (payload) => {
      if (vivo) manejador({ event: evento, id, payload: (payload ?? null) as P });
    },
    opciones.target ? { target: opciones.target } : undefined,
  );
  return () => {
    if (!vivo) return;
    // The page-side handler goes first, so nothing is delivered after this call returns.
    vivo = false;
    try {
      desdePuente();
    } catch (e) {
      console.debug("[Kav] unlisten:", e);
    }
  };
}

export function escuchar_peticion_de_bandeja(manejador: () => void): Promise<Unlisten> {
  return escuchar("workspace:tray-request", () => manejador());
}

/** The credential store stopped answering mid-session: the sign-in now lasts for this session only. */
export function escuchar_llavero_perdido(manejador: () => void): Promise<Unlisten> {
  return escuchar("kav:llavero-no-disponible", () => manejador());
}

export interface PayloadChat {
  event: unknown;
  runId: string | null;
}

export function escuchar_chat(sessionId: string, manejador: (p: PayloadChat) => void): Promise<Unlisten> {
  return escuchar<PayloadChat>("chat:stream:" + sessionId, (e) => manejador(e.payload));
}

export interface EventoSoltar {
  tipo: "entrar" | "sobre" | "soltar" | "salir";
  rutas?: string[];
  posicion?: { x: number; y: number };
}

export async function escuchar_soltar_archivos(manejador: (e: EventoSoltar) => void): Promise<Unlisten> {
  try {
    return await escuchar<EventoSoltar>("ventana:soltar-archivos", (e) => manejador(e.payload));
  } catch {
    return () => {};
  }
}

/**
 * Subscribing from a component: the subscription may resolve after the component is gone,
 * in which case it is dropped at once. Returns the cleanup for `useEffect`.
 */
export function suscribirMientrasViva(suscribir: () => Promise<Unlisten>): () => void {
  let viva = true;
  let quitar: Unlisten | null = null;
  suscribir().then(
    (u) => {
      if (viva) quitar = u;
      else u();
    },
    () => {},
  );
  return () => {
    viva = false;
    quitar?.();
    quitar = null;
  };
}
