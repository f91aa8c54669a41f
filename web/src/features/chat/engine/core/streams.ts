// Following a conversation's stream: the page's listener per conversation, its release after a turn,
// when each conversation was last heard from, and the turns this page joined halfway.
import { escuchar_chat, type PayloadChat } from "../../../../platform/ipc/client";
import type { Unlisten } from "../../../../platform/ipc/bridge";
import { reloj, type IdTemporizador } from "../clock";
import { MS_LIBERAR, type Oyente } from "./state";

export interface PuertosSuscripciones {
  /** Every payload a conversation's listener hears, with the listener (released, it is `cancelado`). */
  alEvento: (s: string, payload: PayloadChat | null, oyente: { cancelado: boolean }) => void;
}

export class Suscripciones {
  private oyentes = new Map<string, Oyente>();
  private liberaciones = new Map<string, IdTemporizador>();
  private ultimoEvento = new Map<string, number>();
  /**
   * Turns this page joined halfway (the native side was following them when the chat screen
   * opened: after a sign-in again or a reload). Their first deltas were never heard: the rest
   * is shown as it comes, and at the end what was heard gives way to the stored reply, which
   * is read until it is there.
   */
  private unidosTarde = new Set<string>();

  constructor(private readonly p: PuertosSuscripciones) {}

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
      alta = escuchar_chat(s, (p) => this.p.alEvento(s, p, oyente));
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

  /** A finished turn's listener goes a moment later: the native side's last payloads still reach it. */
  programarLiberacion(s: string) {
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

  tieneOyente(s: string) {
    return this.oyentes.has(s);
  }

  /** Conversation s was heard from now (a payload arrived, or a turn was sent). */
  oido(s: string) {
    this.ultimoEvento.set(s, reloj().ahora());
  }

  /** When the last payload of a conversation arrived (or its last turn was sent). */
  ultimaActividad(s: string): number | undefined {
    return this.ultimoEvento.get(s);
  }

  unirseTarde(s: string) {
    this.unidosTarde.add(s);
  }

  unidoTarde(s: string): boolean {
    return this.unidosTarde.has(s);
  }

  /** The joined-halfway turn of s is over. */
  olvidarUnionTarde(s: string) {
    this.unidosTarde.delete(s);
  }

  /** Forgets what was heard (another user is coming); the listeners go with `desmontar`. */
  olvidar() {
    this.ultimoEvento.clear();
    this.unidosTarde.clear();
  }

  /** Ends every listener and pending release, as when the chat screen closes. */
  desmontar() {
    for (const id of this.liberaciones.values()) reloj().cancelar(id);
    this.liberaciones.clear();
    for (const o of this.oyentes.values()) o.liberar();
    this.oyentes.clear();
  }

  tamanos() {
    return {
      ultimoEvento: this.ultimoEvento.size,
      oyentes: this.oyentes.size,
      liberaciones: this.liberaciones.size,
      unidosTarde: this.unidosTarde.size,
    };
  }
}
