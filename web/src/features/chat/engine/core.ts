// The chat engine: one run state per conversation, fed by the native side's stream events, and
// everything that starts, steers, queues, retries, stops or forks a turn.
//
// It is built in layers under ./motor/, each a class that extends the one before (a layer may
// call an earlier one; the few calls forward are declared abstract in the first):
//   runStates (store, dependencies, run state per conversation) → storedList (the stored
//   conversation and this window's bubbles) → streams (listeners) → approvals → turnEnd →
//   turnEvents (one stream payload) → heldTexts (queued and offline texts) → sendPath (submit,
//   steer and send) → turnActions (switch, retry, stop, fork, replacement) → MotorChat here
//   (reconciliation with the native side). Pure parts: reducer (an event's effect on a run
//   state) and localBubbles (where a local bubble stands in a delivered list).
import { invocar_comando } from "../../../platform/ipc/client";
import { registrarPorUsuario } from "../../../platform/userRegistry";
import { reloj } from "./clock";
import { PENDIENTE, RUN_IDLE } from "./types";
import { antesDelSiguienteFotograma, claveMensajes, MS_GRACIA, type EstadoRuntime } from "./core/state";
import { MotorAcciones } from "./core/turnActions";

export {
  antesDelSiguienteFotograma,
  COMPOSER_VACIO,
  MAX_ENTREGAS_SIN_GUARDAR,
  MAX_SIN_GUARDAR,
  MAX_TERMINADOS,
  MAX_ULTIMAS_ENTREGAS,
  MS_COMPROBACIONES,
  MS_GRACIA,
  MS_LIBERAR,
  MS_RECIEN_TERMINADO,
  MS_SIN_GUARDAR,
  MS_SIN_RESPUESTA,
  type AdaptadorComposer,
  type DepsMotor,
  type Entrada,
  type EstadoChat,
  type EstadoRuntime,
  type Sonido,
} from "./core/state";
export { textoDeError } from "./core/turnEnd";

export class MotorChat extends MotorAcciones {
  protected generacionReconciliacion = 0;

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

  protected async unirseASeguidos(retomadas: Set<string>, vaciados: number): Promise<void> {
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
    if (a.leido && !a.alcanzable && r.alcanzable) this.agenteDeVuelta();
    this.almacen.setState({ runtime: r });
    this.comprobarEnviosPendientes();
  }
}

/** The engine of the main window. */
export const motorChat = new MotorChat({ antesDelFotograma: antesDelSiguienteFotograma });
registrarPorUsuario({ clear: () => motorChat.vaciar() });
// Read-only, for the long-conversation benchmark, which reads it from the page beside memory.
if (typeof window !== "undefined")
  Object.defineProperty(window, "__kavTamanosChat", { value: () => motorChat.tamanos(), configurable: true });
