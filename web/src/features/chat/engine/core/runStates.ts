// The engine's base: its store and injected dependencies, what it remembers per conversation, and the
// run state of each conversation (deltas written once per frame).
import { createStore, type StoreApi } from "zustand/vanilla";
import i18n from "../../../../platform/i18n";
import type { PayloadChat } from "../../../../platform/ipc/client";
import type { AdjuntoPendiente } from "../sending";
import { ConjuntoAcotado } from "../events";
import type { IdTemporizador } from "../clock";
import { RUN_IDLE, type Message, type RunState } from "../types";
import {
  estadoInicial,
  MAX_TERMINADOS,
  type BurbujaSinGuardar,
  type DepsMotor,
  type Entrada,
  type EstadoChat,
  type Oyente,
  type ResumenSesion,
  type Sonido,
  depsPorDefecto,
} from "./state";

export abstract class MotorBase {
  readonly almacen: StoreApi<EstadoChat>;
  protected deps: DepsMotor;
  protected ultimoEvento = new Map<string, number>();
  protected terminados = new ConjuntoAcotado(MAX_TERMINADOS);
  protected oyentes = new Map<string, Oyente>();
  protected liberaciones = new Map<string, IdTemporizador>();
  protected permitidos = new Map<string, Set<string>>();
  protected reemplazos = new Map<string, string>();
  protected primerDelta = new Set<string>();
  protected temporizadorRecien: IdTemporizador | null = null;
  protected ultimoEnviado: string | null = null;
  /** Per conversation, the text a failed send gave back to its field (a retry takes it out again). */
  protected devueltos = new Map<string, string>();
  protected enviarTrasCambiar: { texto: string; sessionId: string } | null = null;
  protected enviosEnCurso = 0;
  /** Conversations created in this window (the sidebar reads it). */
  readonly creadasAqui = new Set<string>();
  /**
   * Bubbles shown here (messages sent, final replies, steering texts) that the agent's stored
   * list has not delivered yet, per conversation. They stay on screen, across switches and
   * after the run ended, until a delivered list holds them: an agent may store a turn after
   * its run ended, and a list read in between must not take the reply away.
   */
  protected sinGuardar = new Map<string, BurbujaSinGuardar[]>();
  /**
   * The ids of the last delivered list of the conversations opened lately (a new local bubble
   * remembers them, to tell a later identical message from an earlier one); the oldest
   * conversations are forgotten, so a long session does not keep every list it ever read.
   */
  protected ultimaEntrega = new Map<string, string[]>();
  protected comprobaciones = new Map<string, { id: IdTemporizador | null; vez: number }>();
  protected mensajesCargados: { sessionId: string; lista: Message[] } | null = null;
  protected sinRedAtendidos = new Set<string>();
  /**
   * Turns this page joined halfway (the native side was following them when the chat screen
   * opened: after a sign-in again or a reload). Their first deltas were never heard: the rest
   * is shown as it comes, and at the end what was heard gives way to the stored reply, which
   * is read until it is there.
   */
  protected unidosTarde = new Set<string>();
  /**
   * Conversations whose joined-halfway turn ended and whose reply the agent has not stored yet,
   * with the ids of the last list read before the end: the list is read again until a new reply
   * is in it.
   */
  protected esperandoGuardado = new Map<string, Set<string>>();
  /**
   * The steering text the agent reported not yet read, per conversation, during the turn that
   * runs. An agent may report a steer pending on a progress note and take it at its next step:
   * only one still pending when the turn ends never reached the run and is sent again.
   */
  protected indicacionesSinLeer = new Map<string, string>();

  /**
   * Run states changed only by deltas since the last frame. Each re-render of the chat screen
   * holds the page's only thread; one per delta, at a fast agent's pace, kept the next
   * deltas waiting behind it.
   */
  protected aplazados = new Map<string, RunState>();
  protected fotogramaPedido = false;
  protected usuarioSinRed: string | null = null;
  protected vaciados = 0;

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

  protected aplazarRun(s: string, nuevo: RunState) {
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

  protected escribirAplazados() {
    if (this.aplazados.size === 0) return;
    const aplazados = Object.fromEntries(this.aplazados);
    this.aplazados.clear();
    this.almacen.setState((e) => ({ runStates: { ...e.runStates, ...aplazados } }));
  }

  /** Changes the run-state map from its latest value; returning the same map changes nothing. */
  protected cambiarRuns(fn: (m: Record<string, RunState>) => Record<string, RunState>) {
    // Any other change is written after the deltas before it, never under them.
    this.escribirAplazados();
    const antes = this.estado.runStates;
    const despues = fn(antes);
    if (despues !== antes) this.almacen.setState({ runStates: despues });
  }

  protected cambiarRun(s: string, fn: (r: RunState) => RunState | null) {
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

  protected invalidar(clave: readonly unknown[]) {
    void this.deps.consultas?.invalidateQueries({ queryKey: [...clave] });
  }

  protected t(clave: string, opciones?: Record<string, unknown>): string {
    return i18n.t(clave, opciones) as string;
  }

  /** When the last payload of a conversation arrived (or its last turn was sent). */
  ultimaActividad(s: string): number | undefined {
    return this.ultimoEvento.get(s);
  }

  tieneOyente(s: string) {
    return this.oyentes.has(s);
  }

  protected offline(): boolean {
    const r = this.estado.runtime;
    return r.leido && !r.alcanzable;
  }

  corriendo(s: string | null = this.estado.activeSessionId): boolean {
    return !!s && this.runState(s).runId !== null;
  }

  // Defined by the later layers of the engine.
  abstract comprobarEnviosPendientes(): void;
  abstract handle_stream_event(s: string, payload: PayloadChat | null, oyente?: { cancelado: boolean }): void;
  abstract submit(entrada: string | Entrada, extra?: AdjuntoPendiente[]): void;
  abstract send(entrada: string | Entrada, opciones?: { sonado?: boolean }): Promise<void>;
  protected abstract reemplazarConversacion(vieja: string, nueva: ResumenSesion): void;
  protected abstract esReemplazo(s: string): boolean;
  protected abstract reemplazarTrasError(s: string, texto: string, mensaje: string): Promise<void>;
}
