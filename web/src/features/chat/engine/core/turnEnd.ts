// The end of a turn: its final or stopped bubble, the wait for a stored reply, and a failed turn's notice.
import i18n from "../../../../platform/i18n";
import { classify_error, humanise_error, technical_reply } from "../../../../platform/errors";
import type { EventoTurno } from "../events";
import { reloj } from "../clock";
import { limpiarRespuesta } from "../messageText";
import { ERROR_SIN_RESPUESTA, RUN_IDLE, type Message, type RunState } from "../types";
import { CLAVE_SESIONES, claveMensajes, MS_RECIEN_TERMINADO, MS_SIN_RESPUESTA } from "./state";
import { MotorAprobaciones } from "./approvals";

export abstract class MotorFinDeTurno extends MotorAprobaciones {
  protected finDeTurno(s: string, ev: EventoTurno, r: string | null, antes: RunState, nuevo: RunState): RunState {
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

  protected burbujaFinal(s: string, activa: boolean, id: string, crudo: string, marca: Pick<Message, "parcial"> = {}) {
    const limpio = limpiarRespuesta(crudo);
    this.anadirLocal(s, { id, role: "assistant", content: limpio, created_at: new Date(reloj().ahora()).toISOString(), ...marca });
    if (!activa) return;
    if (technical_reply(crudo)) this.deps.reaccionar("confusion", 5000);
    if (this.deps.lecturaAutomatica()) this.deps.leerEnVozAlta(limpio, id);
  }

  /** The end of a joined-halfway turn: its reply is read from the agent until it is stored. */
  protected esperarGuardado(s: string) {
    const vistos = this.ultimaEntrega.get(s);
    // A conversation never read here shows the stored list when it is opened.
    if (!vistos) return;
    this.esperandoGuardado.set(s, new Set(vistos));
    this.olvidarComprobacion(s);
    this.programarComprobacion(s);
  }

  protected esperarRespuesta(s: string) {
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

  protected marcarRecienTerminado() {
    reloj().cancelar(this.temporizadorRecien);
    this.almacen.setState({ recienTerminado: true });
    this.temporizadorRecien = reloj().tras(MS_RECIEN_TERMINADO, () => {
      this.temporizadorRecien = null;
      this.almacen.setState({ recienTerminado: false });
    });
  }

  protected trasError(s: string, mensaje: string, antes: RunState) {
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

  protected avisarTurnoFallido(mensaje: string) {
    this.deps.sonido("error");
    this.deps.avisar({ variant: "error", title: this.t("chat:toasts.turnoFallidoTitle"), description: textoDeError(mensaje) });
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
