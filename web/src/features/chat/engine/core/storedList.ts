// The stored conversation and this window's bubbles: what a conversation shows when it is opened, the
// bubbles kept until the agent's list delivers them, and the extra reads while they are missing.
import { reloj } from "../clock";
import type { Message } from "../types";
import {
  CLAVE_SESIONES,
  claveMensajes,
  MAX_ENTREGAS_SIN_GUARDAR,
  MAX_DETENIDAS,
  MAX_SIN_GUARDAR,
  MAX_ULTIMAS_ENTREGAS,
  MS_COMPROBACIONES,
  MS_SIN_GUARDAR,
  type BurbujaSinGuardar,
} from "./state";
import { anclaDe, conLocal, conLocales, entregada } from "./localBubbles";
import { MotorBase } from "./runStates";

export abstract class MotorLista extends MotorBase {
  /**
   * A conversation is shown: its list starts with what this window showed in it that the agent
   * has not stored yet (a reply that ended while another conversation was open, say), and a
   * fresh read is asked for when there is such a thing.
   */
  protected abrirConversacion(s: string | null) {
    const dejada = this.estado.activeSessionId;
    if (dejada && dejada !== s) this.olvidarTurnoDetenido(dejada);
    this.mensajesCargados = null;
    const pendientes = s ? (this.sinGuardar.get(s) ?? []).map((b) => b.m) : [];
    this.almacen.setState({ activeSessionId: s, mensajes: pendientes });
    if (s && pendientes.length) {
      this.invalidar(claveMensajes(s));
      if (this.runState(s).runId === null) this.programarComprobacion(s);
    }
  }

  /** Leaving a conversation takes away the partial reply of its stopped turn. */
  protected olvidarTurnoDetenido(s: string) {
    const lista = this.sinGuardar.get(s);
    if (!lista?.some((b) => b.deTurnoDetenido)) return;
    const quedan = lista.filter((b) => !b.deTurnoDetenido);
    if (quedan.length) this.sinGuardar.set(s, quedan);
    else {
      this.sinGuardar.delete(s);
      this.olvidarComprobacion(s);
    }
  }

  /**
   * The text a stopped turn had shown becomes a bubble marked as stopped, and the message it
   * answered is kept with it (an agent may store nothing of a cancelled run).
   */
  protected anadirDetenida(s: string, texto: string, id: string) {
    const delTurno = this.mensajeDelTurno();
    // The message it answered, when it is this window's bubble still waiting for the stored copy.
    const pregunta = (this.sinGuardar.get(s) ?? []).find((b) => b.m === delTurno);
    if (pregunta) pregunta.deTurnoDetenido = true;
    this.anadirLocal(
      s,
      { id, role: "assistant", content: texto, created_at: new Date(reloj().ahora()).toISOString(), detenida: true },
      { deTurnoDetenido: true, ancla: anclaDe(delTurno) },
    );
  }

  /** Takes away the newest steering bubble of conversation s with this text: it never reached the run. */
  protected quitarIndicacion(s: string, texto: string) {
    const lista = this.sinGuardar.get(s);
    const recortado = texto.trim();
    const b = lista && [...lista].reverse().find((x) => x.m.indicacion && x.m.content === recortado);
    if (!lista || !b) return;
    lista.splice(lista.indexOf(b), 1);
    if (!lista.length) {
      this.sinGuardar.delete(s);
      this.olvidarComprobacion(s);
    }
    if (this.estado.activeSessionId === s) this.almacen.setState((e) => ({ mensajes: e.mensajes.filter((m) => m !== b.m) }));
  }

  /** The message the current turn answers: the last one the user sent, steers aside. */
  protected mensajeDelTurno(): Message | undefined {
    return [...this.estado.mensajes].reverse().find((m) => m.role === "user" && !m.indicacion);
  }

  /** A bubble of this window in conversation s: kept until the agent's list delivers it. */
  protected anadirLocal(s: string, m: Message, extra: Pick<BurbujaSinGuardar, "deTurnoDetenido" | "ancla"> = {}) {
    const lista = this.sinGuardar.get(s) ?? [];
    lista.push({ m, previos: this.ultimaEntrega.get(s) ?? [], desde: reloj().ahora(), entregasTrasFin: 0, ...extra });
    // A conversation never holds more than a few of them; the oldest give way. A stopped turn's
    // do not count among those few (what the user saw of it stays while the conversation is open,
    // up to many more): counted, they would push out the newest turn's own bubble, whose stored
    // copy tells where the stopped turn stands.
    const sueltas = () => lista.reduce((n, b) => n + (b.deTurnoDetenido ? 0 : 1), 0);
    while (sueltas() > MAX_SIN_GUARDAR) {
      const i = lista.findIndex((b, j) => j < lista.length - 1 && !b.deTurnoDetenido);
      if (i < 0) break;
      lista.splice(i, 1);
    }
    while (lista.length > MAX_DETENIDAS) lista.splice(0, 1);
    this.sinGuardar.set(s, lista);
    if (this.estado.activeSessionId === s) this.almacen.setState((e) => ({ mensajes: conLocal(e.mensajes, m) }));
  }

  /**
   * Whenever a conversation's messages arrive: its local bubbles that the list now holds are
   * forgotten, and the active conversation shows the list followed by the ones still missing
   * from it, whether a turn runs or not.
   */
  mezclarMensajes(s: string, entregados: Message[]) {
    const previos = this.esperandoGuardado.get(s);
    if (previos && entregados.some((m) => m.role !== "user" && !previos.has(m.id))) {
      this.esperandoGuardado.delete(s);
      if (!this.sinGuardar.has(s)) this.olvidarComprobacion(s);
    }
    this.ultimaEntrega.delete(s);
    this.ultimaEntrega.set(
      s,
      entregados.map((m) => m.id),
    );
    for (const vieja of this.ultimaEntrega.keys()) {
      if (this.ultimaEntrega.size <= MAX_ULTIMAS_ENTREGAS) break;
      if (vieja !== this.estado.activeSessionId && !this.sinGuardar.has(vieja)) this.ultimaEntrega.delete(vieja);
    }
    const corriendo = this.runState(s).runId !== null;
    const antes = this.sinGuardar.get(s);
    let faltan: BurbujaSinGuardar[] = [];
    if (antes) {
      const ahora = reloj().ahora();
      faltan = antes.filter((b, i) => {
        const copia = entregada(b, entregados);
        if (copia) {
          // A stopped turn's bubbles stand before what this window showed after them.
          for (const anterior of antes.slice(0, i))
            if (anterior.deTurnoDetenido) anterior.m.antesDe = anterior.antesDe ??= copia.id;
          return false;
        }
        if (corriendo || b.deTurnoDetenido) return true;
        // An agent that never stores a bubble as it was shown must not keep it on screen forever.
        b.entregasTrasFin++;
        return b.entregasTrasFin <= MAX_ENTREGAS_SIN_GUARDAR || ahora - b.desde < MS_SIN_GUARDAR;
      });
      if (faltan.length) this.sinGuardar.set(s, faltan);
      else {
        this.sinGuardar.delete(s);
        this.olvidarComprobacion(s);
      }
    }
    const activa = this.estado.activeSessionId;
    if (s !== activa) return;
    this.mensajesCargados = { sessionId: s, lista: entregados };
    this.almacen.setState({ mensajes: faltan.length ? conLocales(entregados, faltan) : entregados });
    if (faltan.length && !corriendo) this.programarComprobacion(s);
    this.comprobarEnviosPendientes();
  }

  /**
   * While a finished turn's bubbles are missing from the agent's list, the list is read again a
   * few times, spaced out: first the conversation list (whose counts tell the native cache that
   * the conversation changed), then the messages.
   */
  protected programarComprobacion(s: string) {
    const antes = this.comprobaciones.get(s);
    if (antes) return;
    this.siguienteComprobacion(s, 0);
  }

  protected siguienteComprobacion(s: string, vez: number) {
    if (vez >= MS_COMPROBACIONES.length) return this.comprobaciones.delete(s);
    const id = reloj().tras(MS_COMPROBACIONES[vez], () => {
      if ((!this.sinGuardar.has(s) && !this.esperandoGuardado.has(s)) || this.runState(s).runId !== null)
        return this.comprobaciones.delete(s);
      this.comprobaciones.set(s, { id: null, vez });
      const consultas = this.deps.consultas;
      const seguir = () => {
        if (this.comprobaciones.get(s)?.vez === vez) this.siguienteComprobacion(s, vez + 1);
      };
      if (!consultas) return seguir();
      void consultas
        .refetchQueries({ queryKey: [...CLAVE_SESIONES], exact: true })
        .catch(() => {})
        .then(() => consultas.invalidateQueries({ queryKey: [...claveMensajes(s)] }))
        .catch(() => {})
        .then(seguir);
    });
    this.comprobaciones.set(s, { id, vez });
  }

  protected olvidarComprobacion(s: string) {
    const c = this.comprobaciones.get(s);
    if (c) reloj().cancelar(c.id);
    this.comprobaciones.delete(s);
  }
}
