// One stream payload: whether it belongs to the turn that runs, and what it changes in its run state.
import type { PayloadChat } from "../../../../platform/ipc/client";
import { aplanar_argumentos } from "../activity";
import { unir } from "../sending";
import { acepta_evento, es_terminal, parse_stream_event, type EventoTurno } from "../events";
import { reloj } from "../clock";
import { PENDIENTE, type RunState } from "../types";
import { aplicarEvento } from "./reducer";
import { MotorFinDeTurno } from "./turnEnd";

export abstract class MotorEventos extends MotorFinDeTurno {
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
    if (terminal) nuevo = this.finDeTurno(s, ev, runId ?? (antes.runId !== PENDIENTE ? antes.runId : null), antes, nuevo);
    else nuevo = aplicarEvento(nuevo, ev, automatica);
    if (ev.type === "assistant.delta") this.aplazarRun(s, nuevo);
    else this.cambiarRun(s, () => nuevo);
    if (nuevo.runId === null) this.unidosTarde.delete(s);

    if (terminal) this.deps.comprobarVista(s, textoFinal);
    if (ev.type === "error") this.trasError(s, ev.message, antes);
  }

  /**
   * A steer the ending (or stopped) turn never read goes out as the next message, once; its
   * steering bubble goes, as the message's own bubble takes its place.
   */
  protected reenviarIndicacionSinLeer(s: string) {
    const texto = this.indicacionesSinLeer.get(s);
    if (texto === undefined) return;
    this.indicacionesSinLeer.delete(s);
    this.quitarIndicacion(s, texto);
    this.almacen.setState((e) => ({ colas: { ...e.colas, [s]: unir(e.colas[s], texto) } }));
    this.deps.avisar({ variant: "info", title: this.t("chat:composer.steerPendiente") });
  }

  protected registrarEvento(s: string, ev: EventoTurno, runId: string | null) {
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
}
