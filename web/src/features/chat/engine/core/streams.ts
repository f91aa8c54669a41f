// Following a conversation's stream: the page's listener per conversation, its release after a turn,
// and forgetting everything when the user changes or the chat screen closes.
import { escuchar_chat } from "../../../../platform/ipc/client";
import type { Unlisten } from "../../../../platform/ipc/bridge";
import { reloj } from "../clock";
import { estadoInicial, MS_LIBERAR, type Oyente } from "./state";
import { MotorLista } from "./storedList";

export abstract class MotorSuscripciones extends MotorLista {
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

  protected programarLiberacion(s: string) {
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
    this.devueltos.clear();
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
}
