// The end of a turn: its final or stopped bubble, the wait for a stored reply, and a failed turn's notice.
import i18n from "../../../../platform/i18n";
import { classify_error, humanise_error, technical_reply } from "../../../../platform/errors";
import type { EventoTurno } from "../events";
import { reloj, type IdTemporizador } from "../clock";
import { limpiarRespuesta } from "../messageText";
import { ERROR_SIN_RESPUESTA, RUN_IDLE, type Message, type RunState } from "../types";
import { CLAVE_SESIONES, claveMensajes, MS_RECIEN_TERMINADO, MS_SIN_RESPUESTA } from "./state";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";
import type { Suscripciones } from "./streams";
import type { Reemplazos } from "./replacement";

export interface PuertosFinDeTurno {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "poner" | "runState" | "cambiarRun" | "invalidar" | "t">;
  lista: Pick<ListaGuardada, "anadirDetenida" | "anadirLocal" | "esperarGuardado">;
  suscripciones: Pick<Suscripciones, "programarLiberacion" | "unidoTarde">;
  reemplazos: Pick<Reemplazos, "implicada" | "reemplazarTrasError">;
}

export class FinDeTurno {
  private temporizadorRecien: IdTemporizador | null = null;
  /**
   * Conversations whose turn was running when the agent went away. Such a turn's failure comes
   * with the agent's return (or after a minute away) and its conversation already shows it: a
   * toast over the open one only repeats it beside the connection's own notices.
   */
  private cortados = new Set<string>();

  constructor(private readonly p: PuertosFinDeTurno) {}

  /**
   * A turn of s ends with `ev` (run `r`): its bubble, its sound, fresh reads and the listener's
   * release. Answers the run state it leaves, from `nuevo` (the state the event found, `antes`,
   * with its run id).
   */
  terminar(s: string, ev: EventoTurno, r: string | null, antes: RunState, nuevo: RunState): RunState {
    const { nucleo, lista, suscripciones } = this.p;
    const activa = nucleo.estado.activeSessionId === s;
    const idFinal = `${r ?? "live"}-final`;
    if (ev.type === "run.cancelled") {
      this.cortados.delete(s);
      if (nuevo.text.trim()) lista.anadirDetenida(s, nuevo.text, idFinal);
      nucleo.deps.sonido("cancel");
      nucleo.invalidar(CLAVE_SESIONES);
      nucleo.invalidar(claveMensajes(s));
      suscripciones.programarLiberacion(s);
      return { ...RUN_IDLE, cancelled: true, lastSentText: antes.lastSentText };
    }
    // The final bubble is kept for the conversation even when another one is shown, so that it
    // is there on return until the agent's stored list holds it.
    if (ev.type === "assistant.completed") {
      if (ev.content) this.burbujaFinal(s, activa, ev.messageId ?? idFinal, ev.content);
    } else if (suscripciones.unidoTarde(s)) {
      // Heard from halfway: only the stored reply is whole.
      if (nuevo.text.trim()) this.burbujaFinal(s, activa, idFinal, nuevo.text, { parcial: true });
      if (!nuevo.errorMessage) lista.esperarGuardado(s);
    } else if (!nuevo.text && !nuevo.errorMessage && !antes.cancelled) {
      this.esperarRespuesta(s);
    } else if (nuevo.text) {
      this.burbujaFinal(s, activa, idFinal, nuevo.text);
    }
    this.cortados.delete(s);
    nucleo.deps.sonido("turnoTerminado");
    this.marcarRecienTerminado();
    nucleo.invalidar(CLAVE_SESIONES);
    nucleo.invalidar(claveMensajes(s));
    suscripciones.programarLiberacion(s);
    return RUN_IDLE;
  }

  private burbujaFinal(s: string, activa: boolean, id: string, crudo: string, marca: Pick<Message, "parcial"> = {}) {
    const { deps } = this.p.nucleo;
    const limpio = limpiarRespuesta(crudo);
    this.p.lista.anadirLocal(s, { id, role: "assistant", content: limpio, created_at: new Date(reloj().ahora()).toISOString(), ...marca });
    if (!activa) return;
    if (technical_reply(crudo)) deps.reaccionar("confusion", 5000);
    if (deps.lecturaAutomatica()) deps.leerEnVozAlta(limpio, id);
  }

  private esperarRespuesta(s: string) {
    const { nucleo } = this.p;
    const asistentes = () => nucleo.estado.mensajes.filter((m) => m.role !== "user").length;
    const vistos = asistentes();
    reloj().tras(MS_SIN_RESPUESTA, () => {
      if (nucleo.estado.activeSessionId !== s) return;
      if (asistentes() > vistos) return;
      const r = nucleo.runState(s);
      if (r.runId !== null || r.errorMessage) return;
      nucleo.cambiarRun(s, (x) => ({ ...x, errorMessage: ERROR_SIN_RESPUESTA }));
    });
  }

  private marcarRecienTerminado() {
    const { nucleo } = this.p;
    reloj().cancelar(this.temporizadorRecien);
    nucleo.poner({ recienTerminado: true });
    this.temporizadorRecien = reloj().tras(MS_RECIEN_TERMINADO, () => {
      this.temporizadorRecien = null;
      nucleo.poner({ recienTerminado: false });
    });
  }

  /** A turn of s failed with `mensaje`; `antes` is its state before the error. */
  trasError(s: string, mensaje: string, antes: RunState) {
    console.warn("[Kav] error del turno:", mensaje);
    const { nucleo, reemplazos } = this.p;
    // A turn the outage broke, in the open conversation: its banner is on screen, and the sound
    // alone marks the failure.
    const sinAviso = this.cortados.delete(s) && nucleo.estado.activeSessionId === s;
    if (
      classify_error(mensaje) === "conversacionAjena" &&
      nucleo.estado.activeSessionId === s &&
      !reemplazos.implicada(s) &&
      antes.lastSentText
    ) {
      void reemplazos.reemplazarTrasError(s, antes.lastSentText, () => this.avisarTurnoFallido(mensaje, sinAviso));
      return;
    }
    this.avisarTurnoFallido(mensaje, sinAviso);
  }

  private avisarTurnoFallido(mensaje: string, soloSonido = false) {
    const { nucleo } = this.p;
    nucleo.deps.sonido("error");
    if (soloSonido) return;
    nucleo.deps.avisar({ variant: "error", title: nucleo.t("chat:toasts.turnoFallidoTitle"), description: textoDeError(mensaje) });
  }

  /** The agent went away while these conversations' turns ran. */
  marcarCorte(sesiones: string[]) {
    for (const s of sesiones) this.cortados.add(s);
  }

  /** Forgets the marks of the user's turns (another user is coming). */
  olvidar() {
    this.cortados.clear();
  }

  /** Ends the "just finished" timer, as when the chat screen closes. */
  desmontar() {
    reloj().cancelar(this.temporizadorRecien);
    this.temporizadorRecien = null;
  }
}

// Failure texts the page wrote itself for a send (limits, files that did not go): already plain
// words for the user. A few are kept; an older one is worded as any other failure.
const ESCRITOS: string[] = [];
const MAX_ESCRITOS = 16;

/** Marks a failure text the page wrote for the user, so that the banner shows it as written. */
export function errorEscrito(mensaje: string): string {
  if (!ESCRITOS.includes(mensaje)) {
    ESCRITOS.push(mensaje);
    if (ESCRITOS.length > MAX_ESCRITOS) ESCRITOS.shift();
  }
  return mensaje;
}

/** The banner's sentence for a turn's error text. */
export function textoDeError(mensaje: string): string {
  if (mensaje === ERROR_SIN_RESPUESTA) return i18n.t("chat:errores.sinRespuesta");
  if (ESCRITOS.includes(mensaje)) return mensaje;
  return humanise_error(mensaje);
}
