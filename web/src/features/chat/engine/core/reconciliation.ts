// Reconciliation with the native side: the turns it resumed or kept following while this page was not
// listening are followed again, and local turns it no longer follows are cleared once silent.
import { invocar_comando } from "../../../../platform/ipc/client";
import { reloj } from "../clock";
import { PENDIENTE, RUN_IDLE } from "../types";
import { claveMensajes, MS_GRACIA } from "./state";
import type { NucleoChat } from "./nucleus";
import type { Suscripciones } from "./streams";

export interface PuertosReconciliacion {
  nucleo: Pick<NucleoChat, "estado" | "runState" | "cambiarRun" | "invalidar">;
  suscripciones: Pick<Suscripciones, "subscribe_session_stream" | "liberarOyente" | "unirseTarde" | "ultimaActividad">;
}

export class Reconciliacion {
  private generacion = 0;
  /** Counts the users forgotten: an answer asked for by an earlier one is dropped. */
  private vaciados = 0;

  constructor(private readonly p: PuertosReconciliacion) {}

  /**
   * Runs the native side resumed at its start are followed again, and so are the turns it kept
   * following while this page was not listening (a sign-in again, a reload).
   */
  async reanudar(): Promise<void> {
    const { nucleo, suscripciones } = this.p;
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
      for (const s of retomadas) nucleo.cambiarRun(s, (r) => (r.runId === null ? { ...RUN_IDLE, runId: PENDIENTE } : r));
      for (const s of retomadas) void suscripciones.subscribe_session_stream(s);
    }
    await this.unirseASeguidos(new Set(retomadas), vaciados);
  }

  private async unirseASeguidos(retomadas: Set<string>, vaciados: number): Promise<void> {
    const { nucleo, suscripciones } = this.p;
    let seguidos: unknown;
    try {
      seguidos = await invocar_comando<string[]>("streams_en_marcha");
    } catch {
      return;
    }
    if (vaciados !== this.vaciados || !Array.isArray(seguidos)) return;
    for (const s of seguidos) {
      if (typeof s !== "string" || retomadas.has(s) || nucleo.runState(s).runId !== null) continue;
      suscripciones.unirseTarde(s);
      nucleo.cambiarRun(s, () => ({ ...RUN_IDLE, runId: PENDIENTE }));
      void suscripciones.subscribe_session_stream(s);
      // Its turn may have ended between the read of the open conversation and this join.
      if (s === nucleo.estado.activeSessionId) nucleo.invalidar(claveMensajes(s));
    }
  }

  /** Clears local turns the native side no longer follows and that have been silent a while. */
  async reconciliar(): Promise<void> {
    const { nucleo, suscripciones } = this.p;
    const vez = ++this.generacion;
    let enMarcha: string[];
    try {
      enMarcha = (await invocar_comando<string[]>("streams_en_marcha")) ?? [];
    } catch {
      return;
    }
    if (vez !== this.generacion) return;
    const siguen = new Set(Array.isArray(enMarcha) ? enMarcha : []);
    const ahora = reloj().ahora();
    const viejas = Object.entries(nucleo.estado.runStates)
      .filter(([s, r]) => r.runId !== null && !siguen.has(s) && ahora - (suscripciones.ultimaActividad(s) ?? -Infinity) >= MS_GRACIA)
      .map(([s]) => s);
    for (const s of viejas) {
      nucleo.cambiarRun(s, (r) => (r.runId !== null ? RUN_IDLE : r));
      suscripciones.liberarOyente(s);
      nucleo.invalidar(claveMensajes(s));
    }
  }

  /** Drops a pending reconciliation answer (the screen closed). */
  olvidarReconciliacion() {
    this.generacion++;
  }

  /** Drops the answers asked for by the user being forgotten. */
  olvidar() {
    this.vaciados++;
  }
}
