// The chat engine: one run state per conversation, fed by the native side's stream events, and
// everything that starts, steers, queues, retries, stops or forks a turn.
import type { QueryClient } from "@tanstack/react-query";
import { createStore, type StoreApi } from "zustand/vanilla";
import i18n from "../../../platform/i18n";
import { escuchar_chat, invocar_comando, normalizarError, type PayloadChat } from "../../../platform/ipc/cliente";
import type { Unlisten } from "../../../platform/ipc/bridge";
import { classify_error, humanise_error, technical_reply } from "../../../platform/errores";
import { CLAVES_LOCALES } from "../../../platform/almacenLocal";
import { registrarPorUsuario } from "../../../platform/registroUsuario";
import { sonidos } from "../../../platform/sonidos";
import { avisar, type Toast } from "../../../ui/toast/ToastProvider";
import { reaccionar, type Reaccion } from "../../../platform/stores/avatarAnimo";
import { useAuthStore } from "../../../platform/stores/auth";
import { abrir_paso, aplanar_argumentos, cerrar_paso, clave_de_etiqueta, es_herramienta_de_plan, leer_plan } from "./actividad";
import {
  adjuntoParaEnviar,
  bloqueDeCarpeta,
  bloqueDeNota,
  bloqueDeTarea,
  bytesUtf8,
  colaAleatoria,
  formatMegabytes,
  MAX_ARCHIVOS,
  MAX_BYTES,
  MAX_INDICACION,
  MAX_TEXTO,
  nombreDeNota,
  peticionPorDefecto,
  resolverCitas,
  SIN_CITAS,
  textoMostrado,
  textoSaliente,
  unir,
  utf8ABase64,
  type AdjuntoPendiente,
  type FuenteDeCitas,
} from "./envio";
import { acepta_evento, ConjuntoAcotado, es_terminal, parse_stream_event, textoFueraDeBanda, type EventoTurno } from "./eventos";
import { reloj, type IdTemporizador } from "./reloj";
import { limpiarRespuesta, userMessageKey } from "./textoMensajes";
import { ERROR_SIN_RESPUESTA, PENDIENTE, RUN_IDLE, type Message, type PendingApproval, type RunState } from "./tipos";

export const MAX_TERMINADOS = 40;
export const MS_LIBERAR = 500;
export const MS_SIN_RESPUESTA = 3000;
export const MS_RECIEN_TERMINADO = 5000;
/** Local bubbles kept per conversation while the agent has not stored them. */
export const MAX_SIN_GUARDAR = 12;
/** Conversations whose last delivered list is remembered. */
export const MAX_ULTIMAS_ENTREGAS = 20;
/** A finished turn's bubble the agent's list never holds gives way after this many lists and this long. */
export const MAX_ENTREGAS_SIN_GUARDAR = 6;
export const MS_SIN_GUARDAR = 60_000;
/** Pauses between the extra reads while a finished turn's bubbles are missing from the list. */
export const MS_COMPROBACIONES = [1500, 3000, 6000, 12000, 24000];

interface BurbujaSinGuardar {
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
  /** Clears the draft pushed into the field from outside and the quote. */
  limpiarBorradorExterno(): void;
  guardarBorrador(sessionId: string, texto: string): void;
  /** The composer's own acceptance rule for one attachment. */
  aceptaAdjunto(a: AdjuntoPendiente): boolean;
}

export const COMPOSER_VACIO: AdaptadorComposer = {
  pendientes: () => [],
  quitar: () => {},
  ponerTexto: () => {},
  limpiarBorradorExterno: () => {},
  guardarBorrador: () => {},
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

function depsPorDefecto(): DepsMotor {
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
  reconectando: boolean;
  primeraCarga: boolean;
  /** Conversations waiting for a visual view. */
  esperandoVista: string[];
}

function estadoInicial(): EstadoChat {
  return {
    runStates: {},
    activeSessionId: null,
    mensajes: [],
    recienTerminado: false,
    colas: {},
    sinRed: {},
    enviando: false,
    runtime: { leido: false, alcanzable: false, mensaje: null },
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

class ErrorDeLimite extends Error {
  kind = "client_limit";
}

interface Oyente {
  cancelado: boolean;
  liberar: () => void;
  listo: Promise<void>;
}

interface ResumenSesion {
  id: string;
  message_count?: number | null;
  [k: string]: unknown;
}

const CLAVE_SESIONES = ["sessions"] as const;
const claveMensajes = (s: string) => ["messages", s] as const;

export class MotorChat {
  readonly almacen: StoreApi<EstadoChat>;
  private deps: DepsMotor;

  private ultimoEvento = new Map<string, number>();
  private terminados = new ConjuntoAcotado(MAX_TERMINADOS);
  private oyentes = new Map<string, Oyente>();
  private liberaciones = new Map<string, IdTemporizador>();
  private permitidos = new Map<string, Set<string>>();
  private reemplazos = new Map<string, string>();
  private primerDelta = new Set<string>();
  private temporizadorRecien: IdTemporizador | null = null;
  private ultimoEnviado: string | null = null;
  private enviarTrasCambiar: { texto: string; sessionId: string } | null = null;
  private enviosEnCurso = 0;
  /** Conversations created in this window (the sidebar reads it). */
  readonly creadasAqui = new Set<string>();
  /**
   * Bubbles shown here (messages sent, final replies, steering texts) that the agent's stored
   * list has not delivered yet, per conversation. They stay on screen, across switches and
   * after the run ended, until a delivered list holds them: an agent may store a turn after
   * its run ended, and a list read in between must not take the reply away.
   */
  private sinGuardar = new Map<string, BurbujaSinGuardar[]>();
  /**
   * The ids of the last delivered list of the conversations opened lately (a new local bubble
   * remembers them, to tell a later identical message from an earlier one); the oldest
   * conversations are forgotten, so a long session does not keep every list it ever read.
   */
  private ultimaEntrega = new Map<string, string[]>();
  private comprobaciones = new Map<string, { id: IdTemporizador | null; vez: number }>();
  private mensajesCargados: { sessionId: string; lista: Message[] } | null = null;
  private sinRedAtendidos = new Set<string>();
  /**
   * Turns this page joined halfway (the native side was following them when the chat screen
   * opened: after a sign-in again or a reload). Their first deltas were never heard: the rest
   * is shown as it comes, and at the end what was heard gives way to the stored reply, which
   * is read until it is there.
   */
  private unidosTarde = new Set<string>();
  /**
   * Conversations whose joined-halfway turn ended and whose reply the agent has not stored yet,
   * with the ids of the last list read before the end: the list is read again until a new reply
   * is in it.
   */
  private esperandoGuardado = new Map<string, Set<string>>();
  /**
   * The steering text the agent reported not yet read, per conversation, during the turn that
   * runs. An agent may report a steer pending on a progress note and take it at its next step:
   * only one still pending when the turn ends never reached the run and is sent again.
   */
  private indicacionesSinLeer = new Map<string, string>();

  constructor(deps: Partial<DepsMotor> = {}) {
    this.deps = { ...depsPorDefecto(), ...deps };
    this.almacen = createStore<EstadoChat>(() => estadoInicial());
    // Whatever could free a waiting text is a reason to look at it again.
    this.almacen.subscribe((e, a) => {
      if (
        e.runStates !== a.runStates ||
        e.colas !== a.colas ||
        e.sinRed !== a.sinRed ||
        e.runtime !== a.runtime ||
        e.activeSessionId !== a.activeSessionId
      )
        this.comprobarEnviosPendientes();
    });
  }

  configurar(deps: Partial<DepsMotor>) {
    this.deps = { ...this.deps, ...deps };
  }

  /** Plays one of the engine's sounds (so components share its injected player). */
  sonar(s: Sonido) {
    this.deps.sonido(s);
  }

  get estado(): EstadoChat {
    return this.almacen.getState();
  }

  runState(s: string | null | undefined): RunState {
    if (s) {
      const aplazado = this.aplazados.get(s);
      if (aplazado) return aplazado;
    }
    return (s && this.estado.runStates[s]) || RUN_IDLE;
  }

  /**
   * Run states changed only by deltas since the last frame. Each re-render of the chat screen
   * holds the page's only thread; one per delta, at a fast agent's pace, kept the next
   * deltas waiting behind it.
   */
  private aplazados = new Map<string, RunState>();
  private fotogramaPedido = false;

  private aplazarRun(s: string, nuevo: RunState) {
    const programar = this.deps.antesDelFotograma;
    if (!programar) {
      this.cambiarRun(s, () => nuevo);
      return;
    }
    this.aplazados.set(s, nuevo);
    if (this.fotogramaPedido) return;
    this.fotogramaPedido = true;
    programar(() => {
      this.fotogramaPedido = false;
      this.escribirAplazados();
    });
  }

  private escribirAplazados() {
    if (this.aplazados.size === 0) return;
    const aplazados = Object.fromEntries(this.aplazados);
    this.aplazados.clear();
    this.almacen.setState((e) => ({ runStates: { ...e.runStates, ...aplazados } }));
  }

  /** Changes the run-state map from its latest value; returning the same map changes nothing. */
  private cambiarRuns(fn: (m: Record<string, RunState>) => Record<string, RunState>) {
    // Any other change is written after the deltas before it, never under them.
    this.escribirAplazados();
    const antes = this.estado.runStates;
    const despues = fn(antes);
    if (despues !== antes) this.almacen.setState({ runStates: despues });
  }

  private cambiarRun(s: string, fn: (r: RunState) => RunState | null) {
    this.cambiarRuns((m) => {
      const antes = m[s] ?? RUN_IDLE;
      const despues = fn(antes);
      if (despues === null) {
        if (!(s in m)) return m;
        const copia = { ...m };
        delete copia[s];
        return copia;
      }
      return despues === antes ? m : { ...m, [s]: despues };
    });
  }

  private invalidar(clave: readonly unknown[]) {
    void this.deps.consultas?.invalidateQueries({ queryKey: [...clave] });
  }

  private t(clave: string, opciones?: Record<string, unknown>): string {
    return i18n.t(clave, opciones) as string;
  }

  /** When the last payload of a conversation arrived (or its last turn was sent). */
  ultimaActividad(s: string): number | undefined {
    return this.ultimoEvento.get(s);
  }

  tieneOyente(s: string) {
    return this.oyentes.has(s);
  }

  // -------------------------------------------------------------------------------------------
  // The active conversation and its displayed messages

  fijarSesionActiva(s: string | null) {
    if (this.estado.activeSessionId === s) return;
    this.abrirConversacion(s);
    this.comprobarEnvioTrasCambiar();
    this.comprobarEnviosPendientes();
  }

  /**
   * A conversation is shown: its list starts with what this window showed in it that the agent
   * has not stored yet (a reply that ended while another conversation was open, say), and a
   * fresh read is asked for when there is such a thing.
   */
  private abrirConversacion(s: string | null) {
    const dejada = this.estado.activeSessionId;
    if (dejada && dejada !== s) this.olvidarTurnoDetenido(dejada);
    this.mensajesCargados = null;
    const pendientes = s ? (this.sinGuardar.get(s) ?? []).map((b) => b.m) : [];
    this.almacen.setState({ activeSessionId: s, mensajes: pendientes });
    if (s && pendientes.length) {
      this.invalidar(claveMensajes(s));
      if (this.runState(s).runId === null) this.programarComprobacion(s);
    }
  }

  /** Leaving a conversation takes away the partial reply of its stopped turn. */
  private olvidarTurnoDetenido(s: string) {
    const lista = this.sinGuardar.get(s);
    if (!lista?.some((b) => b.deTurnoDetenido)) return;
    const quedan = lista.filter((b) => !b.deTurnoDetenido);
    if (quedan.length) this.sinGuardar.set(s, quedan);
    else {
      this.sinGuardar.delete(s);
      this.olvidarComprobacion(s);
    }
  }

  /**
   * The text a stopped turn had shown becomes a bubble marked as stopped, and the message it
   * answered is kept with it (an agent may store nothing of a cancelled run).
   */
  private anadirDetenida(s: string, texto: string, id: string) {
    const delTurno = this.mensajeDelTurno();
    // The message it answered, when it is this window's bubble still waiting for the stored copy.
    const pregunta = (this.sinGuardar.get(s) ?? []).find((b) => b.m === delTurno);
    if (pregunta) pregunta.deTurnoDetenido = true;
    this.anadirLocal(
      s,
      { id, role: "assistant", content: texto, created_at: new Date(reloj().ahora()).toISOString(), detenida: true },
      { deTurnoDetenido: true, ancla: anclaDe(delTurno) },
    );
  }

  /** The message the current turn answers: the last one the user sent, steers aside. */
  private mensajeDelTurno(): Message | undefined {
    return [...this.estado.mensajes].reverse().find((m) => m.role === "user" && !m.indicacion);
  }

  /** A bubble of this window in conversation s: kept until the agent's list delivers it. */
  private anadirLocal(s: string, m: Message, extra: Pick<BurbujaSinGuardar, "deTurnoDetenido" | "ancla"> = {}) {
    const lista = this.sinGuardar.get(s) ?? [];
    lista.push({ m, previos: this.ultimaEntrega.get(s) ?? [], desde: reloj().ahora(), entregasTrasFin: 0, ...extra });
    // A conversation never holds more than a few of them; the oldest give way.
    if (lista.length > MAX_SIN_GUARDAR) lista.splice(0, lista.length - MAX_SIN_GUARDAR);
    this.sinGuardar.set(s, lista);
    if (this.estado.activeSessionId === s) this.almacen.setState((e) => ({ mensajes: [...e.mensajes, m] }));
  }

  /**
   * Whether a delivered list holds a local bubble: by id; or by role and content (for a user
   * message, its `userMessageKey`; for a steering text, the out-of-band text) among messages
   * that were not there when the bubble was added, so an earlier identical message does not count.
   */
  private entregada(b: BurbujaSinGuardar, entregados: Message[]): Message | undefined {
    const { m } = b;
    const porId = entregados.find((x) => x.id === m.id);
    if (porId) return porId;
    const previos = new Set(b.previos);
    const nuevos = entregados.filter((x) => !previos.has(x.id));
    const contenido = m.content.trim();
    const enviado = m.enviado?.trim();
    const igual = nuevos.find((x) => x.role === m.role && (x.content.trim() === contenido || (!!enviado && x.content.trim() === enviado)));
    if (igual) return igual;
    const respuestas = nuevos.filter((x) => x.role !== "user");
    // The agent's copy of a stopped reply holds at least what the user saw; the whole reply of a
    // turn joined halfway holds the part heard.
    const mayor = m.detenida
      ? respuestas.find((x) => x.content.trim().startsWith(contenido))
      : m.parcial
        ? respuestas.find((x) => x.content.includes(contenido))
        : undefined;
    if (mayor) return mayor;
    if (m.role !== "user") {
      // A reply the list already held before the turn ended is its newest answer.
      const ultima = [...entregados].reverse().find((x) => x.role !== "user");
      return ultima?.content.trim() === contenido ? ultima : undefined;
    }
    if (m.indicacion) return nuevos.find((x) => x.role === "user" && textoFueraDeBanda(x.content) === m.content);
    const claves = new Set([userMessageKey(m.content), ...(m.enviado ? [userMessageKey(m.enviado)] : [])]);
    return nuevos.find((x) => x.role === "user" && claves.has(userMessageKey(x.content)));
  }

  /**
   * Whenever a conversation's messages arrive: its local bubbles that the list now holds are
   * forgotten, and the active conversation shows the list followed by the ones still missing
   * from it, whether a turn runs or not.
   */
  mezclarMensajes(s: string, entregados: Message[]) {
    const previos = this.esperandoGuardado.get(s);
    if (previos && entregados.some((m) => m.role !== "user" && !previos.has(m.id))) {
      this.esperandoGuardado.delete(s);
      if (!this.sinGuardar.has(s)) this.olvidarComprobacion(s);
    }
    this.ultimaEntrega.delete(s);
    this.ultimaEntrega.set(
      s,
      entregados.map((m) => m.id),
    );
    for (const vieja of this.ultimaEntrega.keys()) {
      if (this.ultimaEntrega.size <= MAX_ULTIMAS_ENTREGAS) break;
      if (vieja !== this.estado.activeSessionId && !this.sinGuardar.has(vieja)) this.ultimaEntrega.delete(vieja);
    }
    const corriendo = this.runState(s).runId !== null;
    const antes = this.sinGuardar.get(s);
    let faltan: BurbujaSinGuardar[] = [];
    if (antes) {
      const ahora = reloj().ahora();
      faltan = antes.filter((b, i) => {
        const copia = this.entregada(b, entregados);
        if (copia) {
          // A stopped turn's bubbles stand before what this window showed after them.
          for (const anterior of antes.slice(0, i)) if (anterior.deTurnoDetenido) anterior.antesDe ??= copia.id;
          return false;
        }
        if (corriendo || b.deTurnoDetenido) return true;
        // An agent that never stores a bubble as it was shown must not keep it on screen forever.
        b.entregasTrasFin++;
        return b.entregasTrasFin <= MAX_ENTREGAS_SIN_GUARDAR || ahora - b.desde < MS_SIN_GUARDAR;
      });
      if (faltan.length) this.sinGuardar.set(s, faltan);
      else {
        this.sinGuardar.delete(s);
        this.olvidarComprobacion(s);
      }
    }
    const activa = this.estado.activeSessionId;
    if (s !== activa) return;
    this.mensajesCargados = { sessionId: s, lista: entregados };
    this.almacen.setState({ mensajes: faltan.length ? conLocales(entregados, faltan) : entregados });
    if (faltan.length && !corriendo) this.programarComprobacion(s);
    this.comprobarEnviosPendientes();
  }

  /**
   * While a finished turn's bubbles are missing from the agent's list, the list is read again a
   * few times, spaced out: first the conversation list (whose counts tell the native cache that
   * the conversation changed), then the messages.
   */
  private programarComprobacion(s: string) {
    const antes = this.comprobaciones.get(s);
    if (antes) return;
    this.siguienteComprobacion(s, 0);
  }

  private siguienteComprobacion(s: string, vez: number) {
    if (vez >= MS_COMPROBACIONES.length) return this.comprobaciones.delete(s);
    const id = reloj().tras(MS_COMPROBACIONES[vez], () => {
      if ((!this.sinGuardar.has(s) && !this.esperandoGuardado.has(s)) || this.runState(s).runId !== null)
        return this.comprobaciones.delete(s);
      this.comprobaciones.set(s, { id: null, vez });
      const consultas = this.deps.consultas;
      const seguir = () => {
        if (this.comprobaciones.get(s)?.vez === vez) this.siguienteComprobacion(s, vez + 1);
      };
      if (!consultas) return seguir();
      void consultas
        .refetchQueries({ queryKey: [...CLAVE_SESIONES], exact: true })
        .catch(() => {})
        .then(() => consultas.invalidateQueries({ queryKey: [...claveMensajes(s)] }))
        .catch(() => {})
        .then(seguir);
    });
    this.comprobaciones.set(s, { id, vez });
  }

  private olvidarComprobacion(s: string) {
    const c = this.comprobaciones.get(s);
    if (c) reloj().cancelar(c.id);
    this.comprobaciones.delete(s);
  }

  // -------------------------------------------------------------------------------------------
  // Stream subscriptions

  /**
   * Follows a conversation's stream. Resolves once the page's listener is in place (or could not
   * be set up), so a caller that awaits it before starting a run loses none of its events.
   */
  subscribe_session_stream(s: string): Promise<void> {
    const pendiente = this.liberaciones.get(s);
    if (pendiente !== undefined) {
      reloj().cancelar(pendiente);
      this.liberaciones.delete(s);
    }
    const existente = this.oyentes.get(s);
    if (existente) return existente.listo;
    const oyente: Oyente = {
      cancelado: false,
      liberar: () => {
        oyente.cancelado = true;
      },
      listo: Promise.resolve(),
    };
    this.oyentes.set(s, oyente);
    let alta: Promise<Unlisten>;
    try {
      alta = escuchar_chat(s, (p) => this.handle_stream_event(s, p, oyente));
    } catch (e) {
      alta = Promise.reject(e);
    }
    oyente.listo = alta.then(
      (quitar) => {
        if (oyente.cancelado) {
          quitar();
          return;
        }
        oyente.liberar = () => {
          oyente.cancelado = true;
          quitar();
        };
      },
      (e) => {
        console.warn("[Kav] no se pudo escuchar el turno:", e);
        if (!oyente.cancelado && this.oyentes.get(s) === oyente) this.oyentes.delete(s);
      },
    );
    return oyente.listo;
  }

  liberarOyente(s: string) {
    const pendiente = this.liberaciones.get(s);
    if (pendiente !== undefined) {
      reloj().cancelar(pendiente);
      this.liberaciones.delete(s);
    }
    const o = this.oyentes.get(s);
    if (!o) return;
    this.oyentes.delete(s);
    o.liberar();
  }

  private programarLiberacion(s: string) {
    const antes = this.liberaciones.get(s);
    if (antes !== undefined) reloj().cancelar(antes);
    this.liberaciones.set(
      s,
      reloj().tras(MS_LIBERAR, () => {
        this.liberaciones.delete(s);
        const o = this.oyentes.get(s);
        if (!o) return;
        this.oyentes.delete(s);
        o.liberar();
      }),
    );
  }

  /** Forgets everything of the signed-in user (another user is coming). */
  vaciar() {
    this.vaciados++;
    this.desmontar();
    this.ultimoEvento.clear();
    this.permitidos.clear();
    this.reemplazos.clear();
    this.primerDelta.clear();
    this.creadasAqui.clear();
    this.sinGuardar.clear();
    this.ultimaEntrega.clear();
    this.sinRedAtendidos.clear();
    this.unidosTarde.clear();
    this.esperandoGuardado.clear();
    this.indicacionesSinLeer.clear();
    this.enviarTrasCambiar = null;
    this.ultimoEnviado = null;
    this.mensajesCargados = null;
    this.usuarioSinRed = null;
    const { runtime } = this.estado;
    this.aplazados.clear();
    this.almacen.setState({ ...estadoInicial(), runtime, activeSessionId: null });
  }

  /** Ends every subscription and timer, as when the chat screen closes. */
  desmontar() {
    for (const id of this.liberaciones.values()) reloj().cancelar(id);
    this.liberaciones.clear();
    for (const o of this.oyentes.values()) o.liberar();
    this.oyentes.clear();
    reloj().cancelar(this.temporizadorRecien);
    this.temporizadorRecien = null;
    for (const c of this.comprobaciones.values()) reloj().cancelar(c.id);
    this.comprobaciones.clear();
  }

  // -------------------------------------------------------------------------------------------
  // One stream payload

  handle_stream_event(s: string, payload: PayloadChat | null, oyente?: { cancelado: boolean }) {
    if (oyente?.cancelado) return;
    this.ultimoEvento.set(s, reloj().ahora());
    const ev = parse_stream_event(payload?.event);
    if (!ev) return;
    const runId = typeof payload?.runId === "string" && payload.runId !== "" ? payload.runId : null;

    if (ev.type === "steer.pending") {
      // Only of the turn that runs here: a stopped or finished turn's report is no news.
      const deOtroTurno = runId !== null && this.terminados.has(runId);
      if (acepta_evento(this.runState(s), false, runId, deOtroTurno)) this.indicacionesSinLeer.set(s, ev.text);
      return;
    }

    this.registrarEvento(s, ev, runId);

    const terminal = es_terminal(ev);
    let textoFinal = "";
    if (terminal) {
      this.primerDelta.delete(s);
      textoFinal = (ev.type === "assistant.completed" ? (ev.content ?? "") : "") + "\n" + this.runState(s).text;
    }

    let automatica = false;
    if (ev.type === "approval.request") automatica = this.respuestaAutomatica(s, ev);

    const yaTerminado = runId !== null && this.terminados.has(runId);
    if (terminal && runId !== null) this.terminados.add(runId);

    const antes = this.runState(s);
    if (!acepta_evento(antes, terminal, runId, yaTerminado)) return;
    // The run went on after reporting the steer pending: it had the chance to read it, and the
    // native side tells again a steer still unread when the run ends.
    if (terminal || ev.type === "error") this.reenviarIndicacionSinLeer(s);
    else this.indicacionesSinLeer.delete(s);

    let nuevo: RunState = { ...antes, runId: runId ?? antes.runId };
    switch (ev.type) {
      case "run.phase":
        if (ev.label !== undefined || ev.phase !== undefined)
          nuevo.currentActivity = { label: this.t("chat:activity.thinking"), type: "thinking" };
        break;
      case "tool.started": {
        if (es_herramienta_de_plan(ev.toolName)) {
          const plan = leer_plan(ev.args);
          if (plan) nuevo.tareas = plan;
        }
        nuevo.pasos = abrir_paso(nuevo.pasos, ev.toolCallId, ev.toolName, ev.args, reloj().ahora());
        const ultimo = nuevo.pasos[nuevo.pasos.length - 1];
        const [clave, valores] = clave_de_etiqueta(ultimo);
        nuevo.currentActivity = { label: this.t(`chat:${clave}`, valores), type: ultimo.tipo };
        break;
      }
      case "tool.completed":
      case "tool.failed": {
        if (ev.type === "tool.completed" && es_herramienta_de_plan(ev.toolName)) {
          const plan = leer_plan(ev.output);
          if (plan) nuevo.tareas = plan;
        }
        nuevo.pasos = cerrar_paso(nuevo.pasos, ev.toolCallId, ev.toolName, ev.type === "tool.completed");
        nuevo.currentActivity = null;
        break;
      }
      case "assistant.delta":
        nuevo.text = nuevo.text + ev.delta;
        nuevo.currentActivity = null;
        break;
      case "assistant.message":
        nuevo.text = ev.content;
        nuevo.currentActivity = null;
        break;
      case "approval.request":
        if (!automatica) nuevo.awaitingApprovals = conTarjeta(nuevo.awaitingApprovals, tarjetaDe(ev));
        break;
      case "approval.responded":
        nuevo.awaitingApprovals = nuevo.awaitingApprovals.filter((a) => a.requestId !== ev.requestId);
        break;
      case "error":
        nuevo.errorMessage = ev.message;
        nuevo.runId = null;
        break;
      case "todo_state": {
        const plan = leer_plan({ type: ev.type, todos: ev.todos });
        if (plan) nuevo.tareas = plan;
        break;
      }
      case "stream.end":
      case "done":
      case "run.completed":
      case "assistant.completed":
      case "run.cancelled":
        nuevo = this.finDeTurno(s, ev, runId ?? (antes.runId !== PENDIENTE ? antes.runId : null), antes, nuevo);
        break;
      default:
        break;
    }
    if (ev.type === "assistant.delta") this.aplazarRun(s, nuevo);
    else this.cambiarRun(s, () => nuevo);
    if (nuevo.runId === null) this.unidosTarde.delete(s);

    if (terminal) this.deps.comprobarVista(s, textoFinal);
    if (ev.type === "error") this.trasError(s, ev.message, antes);
  }

  /** A steer the ending turn never read goes out as the next message, once. */
  private reenviarIndicacionSinLeer(s: string) {
    const texto = this.indicacionesSinLeer.get(s);
    if (texto === undefined) return;
    this.indicacionesSinLeer.delete(s);
    this.almacen.setState((e) => ({ colas: { ...e.colas, [s]: unir(e.colas[s], texto) } }));
    this.deps.avisar({ variant: "info", title: this.t("chat:composer.steerPendiente") });
  }

  private registrarEvento(s: string, ev: EventoTurno, runId: string | null) {
    const id = runId ?? "(sin id)";
    if (ev.type === "assistant.delta") {
      if (this.primerDelta.has(s)) return;
      this.primerDelta.add(s);
      console.debug("[Kav] evento de turno: assistant.delta (primero)", id);
      return;
    }
    console.debug("[Kav] evento de turno:", ev.type, id);
    if (ev.type === "tool.started") {
      const claves = Object.keys(aplanar_argumentos(ev.args));
      console.debug("[Kav] herramienta:", ev.toolName, "· argumentos:", claves.length ? claves.join(", ") : "(ninguno)");
    }
  }

  private finDeTurno(s: string, ev: EventoTurno, r: string | null, antes: RunState, nuevo: RunState): RunState {
    const activa = this.estado.activeSessionId === s;
    const idFinal = `${r ?? "live"}-final`;
    if (ev.type === "run.cancelled") {
      if (nuevo.text.trim()) this.anadirDetenida(s, nuevo.text, idFinal);
      this.deps.sonido("cancel");
      this.invalidar(CLAVE_SESIONES);
      this.invalidar(claveMensajes(s));
      this.programarLiberacion(s);
      return { ...RUN_IDLE, cancelled: true, lastSentText: antes.lastSentText };
    }
    // The final bubble is kept for the conversation even when another one is shown, so that it
    // is there on return until the agent's stored list holds it.
    if (ev.type === "assistant.completed") {
      if (ev.content) this.burbujaFinal(s, activa, ev.messageId ?? idFinal, ev.content);
    } else if (this.unidosTarde.has(s)) {
      // Heard from halfway: only the stored reply is whole.
      if (nuevo.text.trim()) this.burbujaFinal(s, activa, idFinal, nuevo.text, { parcial: true });
      if (!nuevo.errorMessage) this.esperarGuardado(s);
    } else if (!nuevo.text && !nuevo.errorMessage && !antes.cancelled) {
      this.esperarRespuesta(s);
    } else if (nuevo.text) {
      this.burbujaFinal(s, activa, idFinal, nuevo.text);
    }
    this.deps.sonido("turnoTerminado");
    this.marcarRecienTerminado();
    this.invalidar(CLAVE_SESIONES);
    this.invalidar(claveMensajes(s));
    this.programarLiberacion(s);
    return RUN_IDLE;
  }

  private burbujaFinal(s: string, activa: boolean, id: string, crudo: string, marca: Pick<Message, "parcial"> = {}) {
    const limpio = limpiarRespuesta(crudo);
    this.anadirLocal(s, { id, role: "assistant", content: limpio, created_at: new Date(reloj().ahora()).toISOString(), ...marca });
    if (!activa) return;
    if (technical_reply(crudo)) this.deps.reaccionar("confusion", 5000);
    if (this.deps.lecturaAutomatica()) this.deps.leerEnVozAlta(limpio, id);
  }

  /** The end of a joined-halfway turn: its reply is read from the agent until it is stored. */
  private esperarGuardado(s: string) {
    const vistos = this.ultimaEntrega.get(s);
    // A conversation never read here shows the stored list when it is opened.
    if (!vistos) return;
    this.esperandoGuardado.set(s, new Set(vistos));
    this.olvidarComprobacion(s);
    this.programarComprobacion(s);
  }

  private esperarRespuesta(s: string) {
    const asistentes = () => this.estado.mensajes.filter((m) => m.role !== "user").length;
    const vistos = asistentes();
    reloj().tras(MS_SIN_RESPUESTA, () => {
      if (this.estado.activeSessionId !== s) return;
      if (asistentes() > vistos) return;
      const r = this.runState(s);
      if (r.runId !== null || r.errorMessage) return;
      this.cambiarRun(s, (x) => ({ ...x, errorMessage: ERROR_SIN_RESPUESTA }));
    });
  }

  private marcarRecienTerminado() {
    reloj().cancelar(this.temporizadorRecien);
    this.almacen.setState({ recienTerminado: true });
    this.temporizadorRecien = reloj().tras(MS_RECIEN_TERMINADO, () => {
      this.temporizadorRecien = null;
      this.almacen.setState({ recienTerminado: false });
    });
  }

  private trasError(s: string, mensaje: string, antes: RunState) {
    console.warn("[Kav] error del turno:", mensaje);
    if (
      classify_error(mensaje) === "conversacionAjena" &&
      this.estado.activeSessionId === s &&
      !this.reemplazos.has(s) &&
      !this.esReemplazo(s) &&
      antes.lastSentText
    ) {
      void this.reemplazarTrasError(s, antes.lastSentText, mensaje);
      return;
    }
    this.avisarTurnoFallido(mensaje);
  }

  private avisarTurnoFallido(mensaje: string) {
    this.deps.sonido("error");
    this.deps.avisar({ variant: "error", title: this.t("chat:toasts.turnoFallidoTitle"), description: textoDeError(mensaje) });
  }

  // -------------------------------------------------------------------------------------------
  // Approvals

  permitidosEn(s: string): ReadonlySet<string> {
    return this.permitidos.get(s) ?? new Set();
  }

  private respuestaAutomatica(s: string, ev: Extract<EventoTurno, { type: "approval.request" }>): boolean {
    const permitidas = this.permitidos.get(s);
    if (!ev.choices.includes("session") || ev.patternKeys.length === 0 || !permitidas) return false;
    if (!ev.patternKeys.every((k) => permitidas.has(k))) return false;
    invocar_comando("resolve_approval", { runId: ev.runId, requestId: ev.requestId, choice: "session" }).catch((e) => {
      console.warn("[Kav] no se pudo responder la aprobación:", e);
      this.cambiarRun(s, (r) =>
        r.runId === null || r.awaitingApprovals.some((a) => a.requestId === ev.requestId)
          ? r
          : { ...r, awaitingApprovals: [...r.awaitingApprovals, tarjetaDe(ev)] },
      );
    });
    return true;
  }

  /**
   * Answers an approval card. Resolves true when the answer reached the agent; on failure the
   * card stays (the caller keeps it disabled) until the turn removes it.
   */
  async responderAprobacion(s: string, a: PendingApproval, eleccion: string, motivo?: string): Promise<boolean> {
    try {
      await invocar_comando("resolve_approval", { runId: a.runId, requestId: a.requestId, choice: eleccion });
    } catch (e) {
      this.deps.avisar({
        variant: "error",
        title: this.t("chat:toasts.resolveApprovalFailedTitle"),
        description: normalizarError(e).message,
      });
      return false;
    }
    if (eleccion === "session") {
      const activa = this.estado.activeSessionId ?? s;
      const set = new Set(this.permitidos.get(activa) ?? []);
      for (const k of a.patternKeys) set.add(k);
      this.permitidos.set(activa, set);
    }
    this.cambiarRun(s, (r) =>
      r.awaitingApprovals.some((x) => x.requestId === a.requestId)
        ? { ...r, awaitingApprovals: r.awaitingApprovals.filter((x) => x.requestId !== a.requestId) }
        : r,
    );
    if (eleccion !== "deny") this.deps.reaccionar("asentir");
    const razon = motivo?.trim();
    if (eleccion === "deny" && razon) this.submit(this.t("chat:approval.motivoMensaje", { motivo: razon }));
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // Sending a turn

  private offline(): boolean {
    const r = this.estado.runtime;
    return r.leido && !r.alcanzable;
  }

  corriendo(s: string | null = this.estado.activeSessionId): boolean {
    return !!s && this.runState(s).runId !== null;
  }

  private ponerSinRed(s: string, texto: string | null) {
    const guardar = !!texto && texto.trim() !== "";
    this.almacen.setState((e) => {
      const copia = { ...e.sinRed };
      if (guardar) copia[s] = texto!;
      else delete copia[s];
      return { sinRed: copia };
    });
    // Held texts survive a restart, per user; without a known user nothing is written.
    const usuario = this.usuarioSinRed;
    if (!usuario) return;
    try {
      if (guardar) localStorage.setItem(CLAVES_LOCALES.pendiente(usuario, s), texto!);
      else localStorage.removeItem(CLAVES_LOCALES.pendiente(usuario, s));
    } catch {
      /* storage unavailable: the text is still held for this page */
    }
  }

  private ponerCola(s: string, texto: string | null) {
    this.almacen.setState((e) => {
      const copia = { ...e.colas };
      if (texto) copia[s] = texto;
      else delete copia[s];
      return { colas: copia };
    });
  }

  private usuarioSinRed: string | null = null;

  /** Loads the texts a user held while offline (called whenever the signed-in user changes). */
  cargarSinRed(usuario: string | null) {
    this.usuarioSinRed = usuario;
    const textos: Record<string, string> = {};
    if (usuario) {
      const prefijo = CLAVES_LOCALES.pendiente(usuario, "");
      try {
        for (let i = 0; i < localStorage.length; i++) {
          const clave = localStorage.key(i);
          if (!clave?.startsWith(prefijo)) continue;
          const texto = localStorage.getItem(clave);
          if (texto && texto.trim()) textos[clave.slice(prefijo.length)] = texto;
        }
      } catch {
        /* nothing stored can be read */
      }
    }
    this.almacen.setState({ sinRed: textos });
  }

  submit(entrada: string | Entrada, extra?: AdjuntoPendiente[]) {
    const e: Entrada = typeof entrada === "string" ? { texto: entrada } : entrada;
    const s = this.estado.activeSessionId;
    const composer = this.deps.composer;
    const adjuntos = extra
      ? [...composer.pendientes(), ...extra]
      : (e.adjuntosInmediatos ?? composer.pendientes());
    const offline = this.offline();
    const corriendo = this.corriendo(s);

    const aComprobar =
      offline && s ? unir(this.estado.sinRed[s], e.texto) : corriendo && s ? unir(this.estado.colas[s], e.texto) : e.texto;
    if (aComprobar.length > MAX_TEXTO) {
      composer.ponerTexto(e.texto);
      this.deps.avisar({
        variant: "error",
        title: this.t("chat:composer.textoLargoTitulo"),
        description: this.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }),
      });
      return;
    }
    composer.limpiarBorradorExterno();

    if (offline && s) {
      if (adjuntos.length) {
        composer.ponerTexto(e.texto);
        this.deps.avisar({ variant: "warning", title: this.t("chat:composer.sinRedAdjuntos") });
      } else {
        this.deps.sonido("select");
        this.ponerSinRed(s, aComprobar);
      }
      return;
    }

    const recortado = e.texto.trim();
    if (
      corriendo &&
      s &&
      this.deps.tieneCapacidad("run_steer") &&
      adjuntos.length === 0 &&
      recortado.length >= 1 &&
      recortado.length <= MAX_INDICACION
    ) {
      this.deps.sonido("send");
      const encolar = () => this.ponerCola(s, unir(this.estado.colas[s], e.texto));
      // Where it was sent: after the part of the reply already written.
      const turno = this.runState(s);
      const trasTexto = turno.text.length;
      invocar_comando<boolean>("steer_stream", { sessionId: s, text: e.texto }).then(
        (ok) => {
          if (!ok) return encolar();
          if (this.estado.activeSessionId !== s) return;
          const ahora = reloj().ahora();
          const sigue = this.runState(s);
          this.anadirLocal(
            s,
            {
            id: `local-indicacion-${ahora}-${colaAleatoria()}`,
            role: "user",
            content: recortado,
            created_at: new Date(ahora).toISOString(),
            indicacion: true,
            // Only while the same reply goes on (a reply that ended meanwhile is a bubble above).
            ...(sigue.runId !== null && trasTexto > 0 && sigue.text.startsWith(turno.text) ? { trasTexto } : {}),
            },
            // An agent that does not store steers must not let it drift under the later turns.
            { ancla: anclaDe(this.mensajeDelTurno()) },
          );
        },
        (err) => {
          console.warn("[Kav] no se pudo añadir la indicación al turno:", err);
          encolar();
        },
      );
      return;
    }

    if (corriendo && s) {
      this.deps.sonido("select");
      this.ponerCola(s, aComprobar);
      return;
    }

    this.deps.sonido("send");
    void this.send({ ...e, adjuntosInmediatos: adjuntos }, { sonado: true });
  }

  get enviando() {
    return this.enviosEnCurso > 0;
  }

  private cambiarEnvios(delta: number) {
    this.enviosEnCurso += delta;
    this.almacen.setState({ enviando: this.enviosEnCurso > 0 });
  }

  async send(entrada: string | Entrada, opciones: { sonado?: boolean } = {}): Promise<void> {
    const e: Entrada = typeof entrada === "string" ? { texto: entrada } : entrada;
    const inicio = this.estado.activeSessionId;
    let objetivo = inicio;
    let texto = e.texto;
    this.cambiarEnvios(1);
    try {
      if (texto.length > MAX_TEXTO) throw new ErrorDeLimite(this.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));
      if (!objetivo) throw new Error(this.t("chat:errors.noActiveSession"));
      const adjuntos = e.adjuntosInmediatos ?? this.deps.composer.pendientes();

      let nueva: ResumenSesion | null = null;
      try {
        nueva = await invocar_comando<ResumenSesion | null>("reemplazar_conversacion_ajena", { sessionId: objetivo, forzar: false });
      } catch (err) {
        console.warn("[Kav] no se pudo comprobar la conversación:", err);
      }
      if (nueva && typeof nueva.id === "string") {
        this.reemplazarConversacion(objetivo, nueva);
        objetivo = nueva.id;
      }

      const citas = resolverCitas(texto, this.deps.citas);
      if (texto === "" && adjuntos.length) texto = peticionPorDefecto(adjuntos, this.t("chat:composer.audioPromptPrefix"));
      const bloques = [...citas.tareas.map(bloqueDeTarea), ...citas.carpetas.map(bloqueDeCarpeta)];

      const cuantos = adjuntos.length + citas.notas.length;
      const bytes = adjuntos.reduce((n, a) => n + (a.size || 0), 0) + citas.notas.reduce((n, x) => n + bytesUtf8(x.contenido), 0);
      if (cuantos > MAX_ARCHIVOS || bytes > MAX_BYTES || adjuntos.some((a) => !this.deps.composer.aceptaAdjunto(a))) {
        throw new ErrorDeLimite(
          this.t("chat:attachments.limitesDesc", {
            cantidad: MAX_ARCHIVOS,
            limite: formatMegabytes(MAX_BYTES),
            archivos: [...adjuntos.map((a) => a.name), ...citas.notas.map((n) => n.titulo)].join(", "),
          }),
        );
      }
      const largo =
        texto.length +
        bloques.reduce((n, b) => n + b.length, 0) +
        citas.notas.reduce((n, x) => n + x.titulo.length + x.contenido.length + x.etiquetas.join("").length, 0) +
        1024 * cuantos;
      if (largo > MAX_TEXTO) throw new ErrorDeLimite(this.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));

      // From here on the turn counts as sent: its first event must find the conversation pending.
      if (!opciones.sonado) this.deps.sonido("send");
      this.ultimoEnviado = texto;
      this.marcarEsperaDeVista(objetivo, !!e.visual);
      const destino = objetivo;
      this.ultimoEvento.set(destino, reloj().ahora());
      this.cambiarRun(destino, () => ({ ...RUN_IDLE, runId: PENDIENTE, lastSentText: texto, cancelled: false }));
      this.indicacionesSinLeer.delete(destino);
      this.tocarSesionEnCache(destino);

      const fallosRegistro: unknown[] = [];
      const subir = async (name: string, mime: string, base64: string, aviso: string) => {
        try {
          return await invocar_comando<string>("upload_attachment", { sessionId: destino, file: { name, mime_type: mime, base64 } });
        } catch (err) {
          const n = normalizarError(err);
          if (n.kind === "file_registration") fallosRegistro.push(n);
          else console.warn(aviso, n.message);
          return null;
        }
      };
      const [rutasAdjuntos, rutasNotas] = await Promise.all([
        Promise.all(
          adjuntos.map((a) =>
            a.base64 ? subir(a.name, a.type, a.base64, "Could not pre-upload attachment to gateway inbox:") : Promise.resolve(null),
          ),
        ),
        Promise.all(
          citas.notas.map((n) =>
            subir(nombreDeNota(n.titulo), "text/markdown", utf8ABase64(n.contenido), "Could not pre-upload cited note to gateway inbox:"),
          ),
        ),
      ]);
      if (fallosRegistro.length) throw fallosRegistro[0];

      const conRutas = adjuntos.map((adjunto, i) => ({ adjunto, ruta: rutasAdjuntos[i] ?? null }));
      const todos = [...bloques, ...citas.notas.map((n, i) => bloqueDeNota(n, rutasNotas[i] ?? null))];
      const saliente = textoSaliente(texto, conRutas, todos);
      if (saliente.length > MAX_TEXTO) throw new ErrorDeLimite(this.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));
      const lista = conRutas.map(({ adjunto, ruta }) => adjuntoParaEnviar(adjunto, ruta));

      const ahora = reloj().ahora();
      const mostrado = textoMostrado(texto, e.mostrar, conRutas);
      this.anadirLocal(destino, {
        id: `local-${ahora}`,
        role: "user",
        content: mostrado,
        created_at: new Date(ahora).toISOString(),
        // A visual view's request shows its short wording; the agent stores the text it got.
        ...(mostrado !== saliente && e.mostrar !== undefined ? { enviado: saliente } : {}),
      });
      // The listener must be in place before the run can emit anything.
      await this.subscribe_session_stream(destino);
      if (adjuntos.length) this.deps.composer.quitar(adjuntos.map((a) => a.id));
      await invocar_comando("send_message", {
        sessionId: destino,
        message: saliente,
        attachments: lista.length ? lista : null,
        loadedSkillIds: null,
        settings: null,
        avisos: {
          titulo: this.t("chat:avisos.titulo"),
          cuerpo: this.t("chat:avisos.cuerpo"),
          cuerpo_error: this.t("chat:avisos.cuerpoError"),
        },
      });
    } catch (err) {
      this.falloDeEnvio(err, e.texto, inicio);
    } finally {
      this.cambiarEnvios(-1);
    }
  }

  private falloDeEnvio(err: unknown, enviado: string, inicio: string | null) {
    const limite = err instanceof ErrorDeLimite;
    const n = limite ? { kind: "client_limit", message: (err as Error).message } : normalizarError(err);
    let mensaje = n.message;
    if (n.kind === "file_registration") mensaje = this.t("chat:retencion.registroFallido");
    else if (n.kind === "send_limit") mensaje = this.t("chat:composer.limiteEnvio");
    // An expired sign-in must not cost the text: it waits as the draft for the next sign-in.
    const caducada = !limite && (n.kind === "unauthorized" || n.kind === "missing_api_key");
    if (limite || caducada || n.kind === "send_limit" || n.kind === "file_registration") {
      if (inicio) {
        this.deps.composer.guardarBorrador(inicio, enviado);
        if (this.estado.activeSessionId === inicio) this.deps.composer.ponerTexto(enviado);
      }
    }
    const afectada = inicio ? (this.reemplazos.get(inicio) ?? inicio) : null;
    if (afectada) {
      this.cambiarRun(afectada, (r) => ({ ...r, runId: null, errorMessage: mensaje || this.t("chat:toasts.sendFailedTitle") }));
    }
    this.deps.avisar({ variant: "error", title: this.t("chat:toasts.sendFailedTitle"), description: mensaje });
    if (caducada) this.deps.sesionCaducada();
  }

  private tocarSesionEnCache(s: string) {
    const consultas = this.deps.consultas;
    if (!consultas) return;
    const ahora = new Date(reloj().ahora()).toISOString();
    consultas.setQueryData<ResumenSesion[]>([...CLAVE_SESIONES], (lista) =>
      Array.isArray(lista) ? lista.map((x) => (x.id === s ? { ...x, updated_at: ahora } : x)) : lista,
    );
  }

  private marcarEsperaDeVista(s: string, visual: boolean) {
    const actual = this.estado.esperandoVista;
    const tiene = actual.includes(s);
    if (visual && !tiene) this.almacen.setState({ esperandoVista: [...actual, s] });
    if (!visual && tiene) this.almacen.setState({ esperandoVista: actual.filter((x) => x !== s) });
  }

  /** The visual view of a waiting conversation arrived (or will never). */
  vistaRecibida(s: string) {
    this.marcarEsperaDeVista(s, false);
    this.cambiarRun(s, () => null);
  }

  private reemplazarConversacion(vieja: string, nueva: ResumenSesion) {
    this.reemplazos.set(vieja, nueva.id);
    this.creadasAqui.delete(vieja);
    if (!nueva.message_count) this.creadasAqui.add(nueva.id);
    this.abrirConversacion(nueva.id);
    this.deps.navegar(`/chat/${nueva.id}`, { replace: true });
    this.cambiarRuns((m) => {
      const copia = { ...m };
      delete copia[vieja];
      delete copia[nueva.id];
      return copia;
    });
    this.invalidar(CLAVE_SESIONES);
  }

  /**
   * A replacement the agent refuses too is not replaced in turn: an agent that refuses every
   * new conversation would otherwise have the page create and delete them without end.
   */
  private esReemplazo(s: string): boolean {
    for (const nueva of this.reemplazos.values()) if (nueva === s) return true;
    return false;
  }

  /** Whether a conversation was replaced by another in this window. */
  reemplazadaPor(s: string): string | undefined {
    return this.reemplazos.get(s);
  }

  private async reemplazarTrasError(s: string, texto: string, mensaje: string) {
    let nueva: ResumenSesion | null = null;
    try {
      nueva = await invocar_comando<ResumenSesion | null>("reemplazar_conversacion_ajena", { sessionId: s, forzar: true });
    } catch (e) {
      console.warn("[Kav] no se pudo reemplazar la conversación:", e);
    }
    if (!nueva || typeof nueva.id !== "string") {
      this.avisarTurnoFallido(mensaje);
      return;
    }
    this.reemplazarConversacion(s, nueva);
    this.enviarTrasCambiar = { texto, sessionId: nueva.id };
    this.comprobarEnvioTrasCambiar();
  }

  private comprobarEnvioTrasCambiar() {
    const slot = this.enviarTrasCambiar;
    if (!slot || this.estado.activeSessionId !== slot.sessionId) return;
    this.enviarTrasCambiar = null;
    void this.send(slot.texto);
  }

  /** Sends what waited for the connection or for the running turn, when the time has come. */
  private comprobando = false;

  comprobarEnviosPendientes() {
    if (this.comprobando) return;
    this.comprobando = true;
    try {
      this.enviosPendientes();
    } finally {
      this.comprobando = false;
    }
  }

  private enviosPendientes() {
    const s = this.estado.activeSessionId;
    if (!s || this.corriendo(s) || this.offline()) return;
    const sinRed = this.estado.sinRed[s];
    if (sinRed) {
      const cargados = this.mensajesCargados?.sessionId === s ? this.mensajesCargados.lista : null;
      if (!this.estado.runtime.leido || !cargados) return;
      const marca = `${s}\u0000${sinRed}`;
      if (this.sinRedAtendidos.has(marca)) return;
      this.sinRedAtendidos.add(marca);
      this.ponerSinRed(s, null);
      const ultimoUsuario = [...cargados].reverse().find((m) => m.role === "user");
      if (ultimoUsuario && ultimoUsuario.content.trim() === sinRed.trim()) return;
      this.deps.sonido("send");
      this.deps.avisar({ variant: "success", title: this.t("chat:composer.pendienteEnviado") });
      void this.send(sinRed, { sonado: true });
      return;
    }
    for (const m of [...this.sinRedAtendidos]) if (m.startsWith(`${s}\u0000`)) this.sinRedAtendidos.delete(m);
    const cola = this.estado.colas[s];
    if (cola) {
      this.ponerCola(s, null);
      this.deps.sonido("send");
      void this.send(cola, { sonado: true });
    }
  }

  /** "Cancelar" on a waiting text: it goes back into the composer. */
  cancelarEspera(s: string, cual: "cola" | "sinRed") {
    const texto = cual === "cola" ? this.estado.colas[s] : this.estado.sinRed[s];
    if (!texto) return;
    this.deps.sonido("cancel");
    this.deps.composer.ponerTexto(texto);
    if (cual === "cola") this.ponerCola(s, null);
    else this.ponerSinRed(s, null);
  }

  /** The text a retry would send, if any. */
  textoParaReintentar(): string | null {
    return this.runState(this.estado.activeSessionId).lastSentText ?? this.ultimoEnviado;
  }

  retry() {
    const s = this.estado.activeSessionId;
    const texto = this.textoParaReintentar();
    if (!texto || this.enviando || !s) return;
    this.cambiarRun(s, (r) => ({ ...r, errorMessage: null, cancelled: false }));
    void this.send(texto);
  }

  resend(texto: string) {
    if (this.corriendo() || this.enviando || !texto.trim()) return;
    this.deps.sonido("send");
    void this.send(texto, { sonado: true });
  }

  async stop() {
    const s = this.estado.activeSessionId;
    if (!s) return;
    this.deps.sonido("cancel");
    const antes = this.runState(s);
    // What was written stays as a stopped reply, no longer as the live one.
    this.cambiarRun(s, (r) => ({ ...r, runId: null, cancelled: true, currentActivity: null, text: "" }));
    if (antes.runId !== null && antes.text.trim())
      this.anadirDetenida(s, limpiarRespuesta(antes.text), `local-detenida-${reloj().ahora()}`);
    this.indicacionesSinLeer.delete(s);
    try {
      await invocar_comando("stop_stream", { sessionId: s });
    } catch (e) {
      this.deps.avisar({ variant: "error", title: this.t("chat:toasts.stopFailedTitle"), description: normalizarError(e).message });
    }
    // The turn's end is not heard after a stop: the list and the title the agent gave are read
    // again now, and a few times more while the stopped reply is not stored.
    this.invalidar(CLAVE_SESIONES);
    this.invalidar(claveMensajes(s));
    if (this.sinGuardar.has(s)) this.programarComprobacion(s);
  }

  async fork(id: string) {
    try {
      const copia = await invocar_comando<ResumenSesion>("fork_session", { id });
      this.deps.sonido("open");
      this.invalidar(CLAVE_SESIONES);
      this.abrirConversacion(copia.id);
      this.cambiarRun(copia.id, () => null);
      this.deps.navegar(`/chat/${copia.id}`);
      this.deps.avisar({ variant: "success", title: this.t("chat:toasts.forkedTitle") });
    } catch (e) {
      this.deps.avisar({ variant: "error", title: this.t("chat:toasts.forkFailedTitle"), description: normalizarError(e).message });
    }
  }

  /** Asks the agent for a visual view of the conversation. */
  pedirVista(texto: string, mostrar: string) {
    if (!this.estado.activeSessionId || this.corriendo()) return;
    this.deps.sonido("send");
    void this.send({ texto, mostrar, visual: true }, { sonado: true });
  }

  // -------------------------------------------------------------------------------------------
  // Reconciliation with the native side

  /**
   * Runs the native side resumed at its start are followed again, and so are the turns it kept
   * following while this page was not listening (a sign-in again, a reload).
   */
  async reanudar(): Promise<void> {
    const vaciados = this.vaciados;
    let lista: { session_id: string; run_id: string }[] = [];
    try {
      lista = (await invocar_comando<{ session_id: string; run_id: string }[]>("reanudar_runs")) ?? [];
    } catch (e) {
      console.warn("[Kav] no se pudieron retomar los turnos:", e);
    }
    if (vaciados !== this.vaciados) return;
    const retomadas = Array.isArray(lista) ? lista.map((x) => x?.session_id).filter((s): s is string => typeof s === "string") : [];
    if (retomadas.length) {
      console.info("[Kav] turnos retomados al abrir:", retomadas.length);
      for (const s of retomadas) this.cambiarRun(s, (r) => (r.runId === null ? { ...RUN_IDLE, runId: PENDIENTE } : r));
      for (const s of retomadas) void this.subscribe_session_stream(s);
    }
    await this.unirseASeguidos(new Set(retomadas), vaciados);
  }

  private vaciados = 0;

  private async unirseASeguidos(retomadas: Set<string>, vaciados: number): Promise<void> {
    let seguidos: unknown;
    try {
      seguidos = await invocar_comando<string[]>("streams_en_marcha");
    } catch {
      return;
    }
    if (vaciados !== this.vaciados || !Array.isArray(seguidos)) return;
    for (const s of seguidos) {
      if (typeof s !== "string" || retomadas.has(s) || this.runState(s).runId !== null) continue;
      this.unidosTarde.add(s);
      this.cambiarRun(s, () => ({ ...RUN_IDLE, runId: PENDIENTE }));
      void this.subscribe_session_stream(s);
      // Its turn may have ended between the read of the open conversation and this join.
      if (s === this.estado.activeSessionId) this.invalidar(claveMensajes(s));
    }
  }

  private generacionReconciliacion = 0;

  /** Clears local turns the native side no longer follows and that have been silent a while. */
  async reconciliar(): Promise<void> {
    const vez = ++this.generacionReconciliacion;
    let enMarcha: string[];
    try {
      enMarcha = (await invocar_comando<string[]>("streams_en_marcha")) ?? [];
    } catch {
      return;
    }
    if (vez !== this.generacionReconciliacion) return;
    const siguen = new Set(Array.isArray(enMarcha) ? enMarcha : []);
    const ahora = reloj().ahora();
    const viejas = Object.entries(this.estado.runStates)
      .filter(([s, r]) => r.runId !== null && !siguen.has(s) && ahora - (this.ultimoEvento.get(s) ?? -Infinity) >= MS_GRACIA)
      .map(([s]) => s);
    for (const s of viejas) {
      this.cambiarRun(s, (r) => (r.runId !== null ? RUN_IDLE : r));
      this.liberarOyente(s);
      this.invalidar(claveMensajes(s));
    }
  }

  /** Drops a pending reconciliation answer (the screen closed). */
  olvidarReconciliacion() {
    this.generacionReconciliacion++;
  }

  /**
   * How much the engine holds, map by map (and the entries inside the per-conversation lists):
   * what a long session must not keep adding to.
   */
  tamanos(): Record<string, number> {
    const suma = (m: Map<string, { length: number } | Set<string>>) => {
      let n = 0;
      for (const v of m.values()) n += v instanceof Set ? v.size : v.length;
      return n;
    };
    const e = this.estado;
    return {
      runStates: Object.keys(e.runStates).length,
      mensajes: e.mensajes.length,
      colas: Object.keys(e.colas).length,
      sinRed: Object.keys(e.sinRed).length,
      esperandoVista: e.esperandoVista.length,
      ultimoEvento: this.ultimoEvento.size,
      terminados: this.terminados.size,
      oyentes: this.oyentes.size,
      liberaciones: this.liberaciones.size,
      permitidos: this.permitidos.size,
      reemplazos: this.reemplazos.size,
      primerDelta: this.primerDelta.size,
      creadasAqui: this.creadasAqui.size,
      sinGuardar: this.sinGuardar.size,
      burbujasSinGuardar: suma(this.sinGuardar),
      ultimaEntrega: this.ultimaEntrega.size,
      idsEntregados: suma(this.ultimaEntrega),
      comprobaciones: this.comprobaciones.size,
      sinRedAtendidos: this.sinRedAtendidos.size,
      unidosTarde: this.unidosTarde.size,
      esperandoGuardado: this.esperandoGuardado.size,
      idsEsperandoGuardado: suma(this.esperandoGuardado),
      indicacionesSinLeer: this.indicacionesSinLeer.size,
      aplazados: this.aplazados.size,
    };
  }

  fijarRuntime(r: EstadoRuntime) {
    const a = this.estado.runtime;
    if (a.leido === r.leido && a.alcanzable === r.alcanzable && a.mensaje === r.mensaje) return;
    this.almacen.setState({ runtime: r });
    this.comprobarEnviosPendientes();
  }
}

export const MS_GRACIA = 25000;

/** Where a local bubble stands: after the stored message with this key. */
const anclaDe = (m: Message | undefined) => (m ? userMessageKey(m.enviado ?? m.content) : undefined);

/**
 * The delivered list with the local bubbles it does not hold yet: a stopped reply right after the
 * message it answered (the one already there when it stopped, else the first after), a steer
 * after the reply of the message its turn answered, a stopped
 * turn's bubble with no such message before what was shown after it, the rest at the end in
 * the order they were added.
 */
function conLocales(entregados: Message[], faltan: BurbujaSinGuardar[]): Message[] {
  const lista = [...entregados];
  const alFinal: Message[] = [];
  for (const b of faltan) {
    let i = -1;
    if (b.ancla !== undefined) {
      const previos = new Set(b.previos);
      const candidatos = lista
        .map((m, j) => [m, j] as const)
        .filter(([m]) => m.role === "user" && !m.indicacion && userMessageKey(m.enviado ?? m.content) === b.ancla);
      const ya = candidatos.filter(([m]) => previos.has(m.id)).at(-1);
      const despues = candidatos.find(([m]) => !previos.has(m.id));
      i = (ya ?? despues)?.[1] ?? -1;
    }
    if (i >= 0 && b.m.indicacion) {
      // A steer stands after what its turn answered, and after the turn's earlier steers.
      let j = i + 1;
      while (j < lista.length && (lista[j].role !== "user" || lista[j].indicacion)) j++;
      lista.splice(j, 0, b.m);
    } else if (i >= 0) lista.splice(i + 1, 0, b.m);
    else if (b.antesDe !== undefined && lista.some((m) => m.id === b.antesDe)) lista.splice(lista.findIndex((m) => m.id === b.antesDe), 0, b.m);
    else alFinal.push(b.m);
  }
  return [...lista, ...alFinal];
}

function tarjetaDe(ev: Extract<EventoTurno, { type: "approval.request" }>): PendingApproval {
  return { runId: ev.runId, requestId: ev.requestId, choices: ev.choices, command: ev.command, patternKeys: ev.patternKeys };
}

function conTarjeta(lista: PendingApproval[], t: PendingApproval): PendingApproval[] {
  return [...lista.filter((a) => a.requestId !== t.requestId), t];
}

/** The banner's sentence for a turn's error text. */
export function textoDeError(mensaje: string): string {
  if (mensaje === ERROR_SIN_RESPUESTA) return i18n.t("chat:errores.sinRespuesta");
  return humanise_error(mensaje);
}


/** The engine of the main window. */
export const motorChat = new MotorChat({ antesDelFotograma: antesDelSiguienteFotograma });
registrarPorUsuario({ clear: () => motorChat.vaciar() });
// Read-only, for the long-conversation benchmark, which reads it from the page beside memory.
if (typeof window !== "undefined")
  Object.defineProperty(window, "__kavTamanosChat", { value: () => motorChat.tamanos(), configurable: true });
