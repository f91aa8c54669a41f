// The chat engine: one run state per conversation, fed by the native side's stream events, and
// everything that starts, steers, queues, retries, stops or forks a turn.
//
// MotorChat is composed of parts under ./core/, each an object with its own state that is handed,
// when it is made, only the calls of the others it uses (its `Puertos…` interface):
//   nucleus (NucleoChat: the store the screens read, the lent dependencies, run-state writes),
//   storedList (the stored conversation and this window's bubbles), streams (listeners per
//   conversation), approvals, replacement (a conversation this desktop may not continue),
//   turnEnd, turnEvents (one stream payload), heldTexts (queued and offline texts), sendPath
//   (submit, steer and send), turnActions (switch, retry, stop, fork, visual view) and
//   reconciliation (with the native side's own list of turns).
// The constructor below wires them once; where two parts call each other (a held text is sent,
// a send holds a text) the later one is reached through a callback bound here. Pure parts:
// reducer (an event's effect on a run state) and localBubbles (where a local bubble stands in a
// delivered list). Each part's table tests sit beside it and try it alone, with small fakes of
// what it is handed; __tests__/ tries the whole engine.
import type { StoreApi } from "zustand/vanilla";
import type { PayloadChat } from "../../../platform/ipc/client";
import { registrarPorUsuario } from "../../../platform/userRegistry";
import type { AdjuntoPendiente } from "./sending";
import type { Message, PendingApproval, RunState } from "./types";
import { antesDelSiguienteFotograma, type DepsMotor, type Entrada, type EstadoChat, type EstadoRuntime, type Sonido } from "./core/state";
import { NucleoChat } from "./core/nucleus";
import { ListaGuardada } from "./core/storedList";
import { Suscripciones } from "./core/streams";
import { Aprobaciones } from "./core/approvals";
import { Reemplazos } from "./core/replacement";
import { FinDeTurno } from "./core/turnEnd";
import { EventosDeTurno } from "./core/turnEvents";
import { Esperas } from "./core/heldTexts";
import { Envio } from "./core/sendPath";
import { AccionesDeTurno } from "./core/turnActions";
import { Reconciliacion } from "./core/reconciliation";

export type { AdaptadorComposer, EstadoChat } from "./core/state";
export { textoDeError } from "./core/turnEnd";

export class MotorChat {
  readonly almacen: StoreApi<EstadoChat>;
  /** Conversations created in this window (the sidebar reads it). */
  readonly creadasAqui = new Set<string>();
  private readonly nucleo: NucleoChat;
  private readonly suscripciones: Suscripciones;
  private readonly lista: ListaGuardada;
  private readonly aprobaciones: Aprobaciones;
  private readonly reemplazos: Reemplazos;
  private readonly finDeTurno: FinDeTurno;
  private readonly eventos: EventosDeTurno;
  private readonly esperas: Esperas;
  private readonly envio: Envio;
  private readonly acciones: AccionesDeTurno;
  private readonly reconciliacion: Reconciliacion;

  constructor(deps: Partial<DepsMotor> = {}) {
    const nucleo = new NucleoChat(deps);
    // The callbacks reach parts made further down; none is called before the engine is built.
    const suscripciones = new Suscripciones({ alEvento: (s, p, oyente) => eventos.handle_stream_event(s, p, oyente) });
    const lista = new ListaGuardada({ nucleo });
    const aprobaciones = new Aprobaciones({ nucleo, enviar: (texto) => envio.submit(texto) });
    const esperas = new Esperas({ nucleo, lista, enviar: (texto) => void envio.send(texto, { sonado: true }) });
    const reemplazos = new Reemplazos({ nucleo, lista, creadasAqui: this.creadasAqui, enviar: (texto) => void envio.send(texto) });
    const finDeTurno = new FinDeTurno({ nucleo, lista, suscripciones, reemplazos });
    const eventos = new EventosDeTurno({ nucleo, suscripciones, aprobaciones, finDeTurno, lista, esperas });
    const envio = new Envio({ nucleo, lista, esperas, suscripciones, eventos, reemplazos });
    this.nucleo = nucleo;
    this.suscripciones = suscripciones;
    this.lista = lista;
    this.aprobaciones = aprobaciones;
    this.reemplazos = reemplazos;
    this.finDeTurno = finDeTurno;
    this.eventos = eventos;
    this.esperas = esperas;
    this.envio = envio;
    this.acciones = new AccionesDeTurno({ nucleo, lista, envio, eventos, reemplazos, esperas });
    this.reconciliacion = new Reconciliacion({ nucleo, suscripciones });
    this.almacen = nucleo.almacen;
    // Whatever could free a waiting text is a reason to look at it again.
    this.almacen.subscribe((e, a) => {
      if (
        e.runStates !== a.runStates ||
        e.colas !== a.colas ||
        e.sinRed !== a.sinRed ||
        e.runtime !== a.runtime ||
        e.activeSessionId !== a.activeSessionId
      )
        esperas.comprobarEnviosPendientes();
    });
  }

  // The store and what the screens lend.

  get estado(): EstadoChat {
    return this.nucleo.estado;
  }

  configurar(deps: Partial<DepsMotor>) {
    this.nucleo.configurar(deps);
  }

  /** Plays one of the engine's sounds (so components share its injected player). */
  sonar(s: Sonido) {
    this.nucleo.deps.sonido(s);
  }

  runState(s: string | null | undefined): RunState {
    return this.nucleo.runState(s);
  }

  corriendo(s?: string | null): boolean {
    return this.nucleo.corriendo(s);
  }

  // Streams.

  subscribe_session_stream(s: string): Promise<void> {
    return this.suscripciones.subscribe_session_stream(s);
  }

  liberarOyente(s: string) {
    this.suscripciones.liberarOyente(s);
  }

  tieneOyente(s: string) {
    return this.suscripciones.tieneOyente(s);
  }

  /** When the last payload of a conversation arrived (or its last turn was sent). */
  ultimaActividad(s: string): number | undefined {
    return this.suscripciones.ultimaActividad(s);
  }

  handle_stream_event(s: string, payload: PayloadChat | null, oyente?: { cancelado: boolean }) {
    this.eventos.handle_stream_event(s, payload, oyente);
  }

  // The stored list.

  /**
   * Whenever a conversation's messages arrive: its local bubbles that the list now holds are
   * forgotten, and the active conversation shows the list followed by the ones still missing.
   */
  mezclarMensajes(s: string, entregados: Message[]) {
    if (this.lista.mezclarMensajes(s, entregados)) this.esperas.comprobarEnviosPendientes();
  }

  // Approvals.

  permitidosEn(s: string): ReadonlySet<string> {
    return this.aprobaciones.permitidosEn(s);
  }

  responderAprobacion(s: string, a: PendingApproval, eleccion: string, motivo?: string): Promise<boolean> {
    return this.aprobaciones.responderAprobacion(s, a, eleccion, motivo);
  }

  // Waiting texts.

  /** Loads the texts a user held while offline (called whenever the signed-in user changes). */
  cargarSinRed(usuario: string | null) {
    this.esperas.cargarSinRed(usuario);
  }

  comprobarEnviosPendientes() {
    this.esperas.comprobarEnviosPendientes();
  }

  /** "Cancelar" on a waiting text: it goes back into the composer. */
  cancelarEspera(s: string, cual: "cola" | "sinRed") {
    this.esperas.cancelarEspera(s, cual);
  }

  fijarRuntime(r: EstadoRuntime) {
    const a = this.nucleo.estado.runtime;
    if (a.leido === r.leido && a.alcanzable === r.alcanzable && a.mensaje === r.mensaje) return;
    if (a.leido && !a.alcanzable && r.alcanzable) this.esperas.agenteDeVuelta();
    // The turns running when the agent went away: their failure is told by their conversation.
    if (r.leido && !r.alcanzable) this.finDeTurno.marcarCorte(Object.keys(this.nucleo.estado.runStates).filter((s) => this.nucleo.corriendo(s)));
    this.nucleo.poner({ runtime: r, ...(r.alcanzable ? { alcanzadoAntes: true } : {}) });
    this.esperas.comprobarEnviosPendientes();
  }

  // Sending.

  submit(entrada: string | Entrada, extra?: AdjuntoPendiente[]) {
    this.envio.submit(entrada, extra);
  }

  send(entrada: string | Entrada, opciones?: { sonado?: boolean }): Promise<void> {
    return this.envio.send(entrada, opciones);
  }

  get enviando() {
    return this.envio.enviando;
  }

  /** The visual view of a waiting conversation arrived (or will never). */
  vistaRecibida(s: string) {
    this.envio.vistaRecibida(s);
  }

  // What the user does around a turn.

  fijarSesionActiva(s: string | null) {
    this.acciones.fijarSesionActiva(s);
  }

  /** Whether a conversation was replaced by another in this window. */
  reemplazadaPor(s: string): string | undefined {
    return this.reemplazos.reemplazadaPor(s);
  }

  /** The text a retry would send, if any. */
  textoParaReintentar(): string | null {
    return this.acciones.textoParaReintentar();
  }

  retry() {
    this.acciones.retry();
  }

  resend(texto: string) {
    this.acciones.resend(texto);
  }

  stop(): Promise<void> {
    return this.acciones.stop();
  }

  fork(id: string): Promise<void> {
    return this.acciones.fork(id);
  }

  /** Asks the agent for a visual view of the conversation. */
  pedirVista(texto: string, mostrar: string) {
    this.acciones.pedirVista(texto, mostrar);
  }

  // The native side's own turns.

  /**
   * Runs the native side resumed at its start are followed again, and so are the turns it kept
   * following while this page was not listening (a sign-in again, a reload).
   */
  reanudar(): Promise<void> {
    return this.reconciliacion.reanudar();
  }

  /** Clears local turns the native side no longer follows and that have been silent a while. */
  reconciliar(): Promise<void> {
    return this.reconciliacion.reconciliar();
  }

  /** Drops a pending reconciliation answer (the screen closed). */
  olvidarReconciliacion() {
    this.reconciliacion.olvidarReconciliacion();
  }

  // Lifetime.

  /** Forgets everything of the signed-in user (another user is coming). */
  vaciar() {
    this.reconciliacion.olvidar();
    this.desmontar();
    this.suscripciones.olvidar();
    this.aprobaciones.olvidar();
    this.reemplazos.olvidar();
    this.eventos.olvidar();
    this.finDeTurno.olvidar();
    this.creadasAqui.clear();
    this.lista.olvidar();
    this.esperas.olvidar();
    this.envio.olvidar();
    this.nucleo.reiniciar();
  }

  /** Ends every subscription and timer, as when the chat screen closes. */
  desmontar() {
    this.suscripciones.desmontar();
    this.finDeTurno.desmontar();
    this.lista.desmontar();
  }

  /**
   * How much the engine holds, map by map (and the entries inside the per-conversation lists):
   * what a long session must not keep adding to.
   */
  tamanos(): Record<string, number> {
    const e = this.nucleo.estado;
    const s = this.suscripciones.tamanos();
    const l = this.lista.tamanos();
    const ev = this.eventos.tamanos();
    return {
      runStates: Object.keys(e.runStates).length,
      mensajes: e.mensajes.length,
      colas: Object.keys(e.colas).length,
      sinRed: Object.keys(e.sinRed).length,
      esperandoVista: e.esperandoVista.length,
      ultimoEvento: s.ultimoEvento,
      terminados: ev.terminados,
      oyentes: s.oyentes,
      liberaciones: s.liberaciones,
      permitidos: this.aprobaciones.tamanos().permitidos,
      reemplazos: this.reemplazos.tamanos().reemplazos,
      primerDelta: ev.primerDelta,
      creadasAqui: this.creadasAqui.size,
      sinGuardar: l.sinGuardar,
      burbujasSinGuardar: l.burbujasSinGuardar,
      ultimaEntrega: l.ultimaEntrega,
      idsEntregados: l.idsEntregados,
      comprobaciones: l.comprobaciones,
      sinRedAtendidos: this.esperas.tamanos().sinRedAtendidos,
      unidosTarde: s.unidosTarde,
      esperandoGuardado: l.esperandoGuardado,
      idsEsperandoGuardado: l.idsEsperandoGuardado,
      indicacionesSinLeer: ev.indicacionesSinLeer,
      aplazados: this.nucleo.enEspera,
    };
  }
}

/** The engine of the main window. */
export const motorChat = new MotorChat({ antesDelFotograma: antesDelSiguienteFotograma });
registrarPorUsuario({ clear: () => motorChat.vaciar() });
// Read-only, for the long-conversation benchmark, which reads it from the page beside memory.
if (typeof window !== "undefined")
  Object.defineProperty(window, "__kavTamanosChat", { value: () => motorChat.tamanos(), configurable: true });
