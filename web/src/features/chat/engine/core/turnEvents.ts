// One stream payload: whether it belongs to the turn that runs, and what it changes in its run state.
import type { PayloadChat } from "../../../../platform/ipc/client";
import { aplanar_argumentos } from "../activity";
import { acepta_evento, ConjuntoAcotado, es_terminal, parse_stream_event, type EventoTurno } from "../events";
import { PENDIENTE, type RunState } from "../types";
import { aplicarEvento } from "./reducer";
import { MAX_TERMINADOS } from "./state";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";
import type { Suscripciones } from "./streams";
import type { Aprobaciones } from "./approvals";
import type { FinDeTurno } from "./turnEnd";
import type { Esperas } from "./heldTexts";

export interface PuertosEventos {
  nucleo: Pick<NucleoChat, "deps" | "runState" | "cambiarRun" | "aplazarRun" | "t">;
  suscripciones: Pick<Suscripciones, "oido" | "olvidarUnionTarde">;
  aprobaciones: Pick<Aprobaciones, "respuestaAutomatica">;
  finDeTurno: Pick<FinDeTurno, "terminar" | "trasError">;
  lista: Pick<ListaGuardada, "quitarIndicacion">;
  esperas: Pick<Esperas, "anadirACola">;
}

export class EventosDeTurno {
  /** Runs that ended lately: their late payloads are no news. */
  private terminados = new ConjuntoAcotado(MAX_TERMINADOS);
  /** Conversations whose running turn has logged its first delta. */
  private primerDelta = new Set<string>();
  /**
   * The steering text the agent reported not yet read, per conversation, during the turn that
   * runs. An agent may report a steer pending on a progress note and take it at its next step:
   * only one still pending when the turn ends never reached the run and is sent again.
   */
  private indicacionesSinLeer = new Map<string, string>();

  constructor(private readonly p: PuertosEventos) {}

  handle_stream_event(s: string, payload: PayloadChat | null, oyente?: { cancelado: boolean }) {
    if (oyente?.cancelado) return;
    const { nucleo } = this.p;
    this.p.suscripciones.oido(s);
    const ev = parse_stream_event(payload?.event);
    if (!ev) return;
    const runId = typeof payload?.runId === "string" && payload.runId !== "" ? payload.runId : null;

    if (ev.type === "steer.pending") {
      // A finished turn's report is no news; a turn of another run is not this one's.
      const deOtroTurno = runId !== null && this.terminados.has(runId);
      const estado = nucleo.runState(s);
      if (acepta_evento(estado, false, runId, deOtroTurno)) {
        this.indicacionesSinLeer.set(s, ev.text);
      } else if (!deOtroTurno && estado.runId === null && estado.cancelled) {
        // The user stopped the turn before it read the steer: the native side tells it with the
        // stop's own end, which the stopped state no longer follows. It goes as the next message.
        this.indicacionesSinLeer.set(s, ev.text);
        this.reenviarIndicacionSinLeer(s);
      }
      return;
    }

    this.registrarEvento(s, ev, runId);

    const terminal = es_terminal(ev);
    let textoFinal = "";
    if (terminal) {
      this.primerDelta.delete(s);
      textoFinal = (ev.type === "assistant.completed" ? (ev.content ?? "") : "") + "\n" + nucleo.runState(s).text;
    }

    let automatica = false;
    if (ev.type === "approval.request") automatica = this.p.aprobaciones.respuestaAutomatica(s, ev);

    const yaTerminado = runId !== null && this.terminados.has(runId);
    if (terminal && runId !== null) this.terminados.add(runId);

    const antes = nucleo.runState(s);
    if (!acepta_evento(antes, terminal, runId, yaTerminado)) return;
    // The run went on after reporting the steer pending: it had the chance to read it, and the
    // native side tells again a steer still unread when the run ends.
    if (terminal || ev.type === "error") this.reenviarIndicacionSinLeer(s);
    else this.indicacionesSinLeer.delete(s);

    let nuevo: RunState = { ...antes, runId: runId ?? antes.runId };
    if (terminal) nuevo = this.p.finDeTurno.terminar(s, ev, runId ?? (antes.runId !== PENDIENTE ? antes.runId : null), antes, nuevo);
    else nuevo = aplicarEvento(nuevo, ev, automatica);
    if (ev.type === "assistant.delta") nucleo.aplazarRun(s, nuevo);
    else nucleo.cambiarRun(s, () => nuevo);
    if (nuevo.runId === null) this.p.suscripciones.olvidarUnionTarde(s);

    if (terminal) nucleo.deps.comprobarVista(s, textoFinal);
    if (ev.type === "error") this.p.finDeTurno.trasError(s, ev.message, antes);
  }

  /**
   * A steer the ending (or stopped) turn never read goes out as the next message, once; its
   * steering bubble goes, as the message's own bubble takes its place.
   */
  reenviarIndicacionSinLeer(s: string) {
    const texto = this.indicacionesSinLeer.get(s);
    if (texto === undefined) return;
    this.indicacionesSinLeer.delete(s);
    this.p.lista.quitarIndicacion(s, texto);
    this.p.esperas.anadirACola(s, texto);
    this.p.nucleo.deps.avisar({ variant: "info", title: this.p.nucleo.t("chat:composer.steerPendiente") });
  }

  /** A new turn of s starts: no steer of the one before is pending any more. */
  olvidarIndicacion(s: string) {
    this.indicacionesSinLeer.delete(s);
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

  /**
   * Forgets the steers and first deltas of the user's turns (another user is coming). The ended
   * runs stay known: their late payloads are no news to anyone.
   */
  olvidar() {
    this.primerDelta.clear();
    this.indicacionesSinLeer.clear();
  }

  tamanos() {
    return { terminados: this.terminados.size, primerDelta: this.primerDelta.size, indicacionesSinLeer: this.indicacionesSinLeer.size };
  }
}
