// The stored conversation and this window's bubbles: what a conversation shows when it is opened, the
// bubbles kept until the agent's list delivers them, and the extra reads while they are missing.
import { reloj, type IdTemporizador } from "../clock";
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
import type { NucleoChat } from "./nucleus";

export interface PuertosLista {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "poner" | "runState" | "invalidar" | "mensajeDelTurno">;
}

export class ListaGuardada {
  /**
   * Bubbles shown here (messages sent, final replies, steering texts) that the agent's stored
   * list has not delivered yet, per conversation. They stay on screen, across switches and
   * after the run ended, until a delivered list holds them: an agent may store a turn after
   * its run ended, and a list read in between must not take the reply away.
   */
  private sinGuardar = new Map<string, BurbujaSinGuardar[]>();
  /**
   * The ids of the last delivered list of the conversations opened lately (a new local bubble
   * remembers them, to tell a later identical message from an earlier one); the oldest
   * conversations are forgotten, so a long session does not keep every list it ever read.
   */
  private ultimaEntrega = new Map<string, string[]>();
  private comprobaciones = new Map<string, { id: IdTemporizador | null; vez: number }>();
  private cargados: { sessionId: string; lista: Message[] } | null = null;
  /**
   * Conversations whose joined-halfway turn ended and whose reply the agent has not stored yet,
   * with the ids of the last list read before the end: the list is read again until a new reply
   * is in it.
   */
  private esperandoGuardado = new Map<string, Set<string>>();

  constructor(private readonly p: PuertosLista) {}

  /**
   * A conversation is shown: its list starts with what this window showed in it that the agent
   * has not stored yet (a reply that ended while another conversation was open, say), and a
   * fresh read is asked for when there is such a thing.
   */
  abrirConversacion(s: string | null) {
    const { nucleo } = this.p;
    const dejada = nucleo.estado.activeSessionId;
    if (dejada && dejada !== s) this.olvidarTurnoDetenido(dejada);
    this.cargados = null;
    const pendientes = s ? (this.sinGuardar.get(s) ?? []).map((b) => b.m) : [];
    nucleo.poner({ activeSessionId: s, mensajes: pendientes });
    if (s && pendientes.length) {
      nucleo.invalidar(claveMensajes(s));
      if (nucleo.runState(s).runId === null) this.programarComprobacion(s);
    }
  }

  /** Leaving a conversation takes away the partial reply of its stopped turn. */
  private olvidarTurnoDetenido(s: string) {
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
  anadirDetenida(s: string, texto: string, id: string) {
    const delTurno = this.p.nucleo.mensajeDelTurno();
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
  quitarIndicacion(s: string, texto: string) {
    const lista = this.sinGuardar.get(s);
    const recortado = texto.trim();
    const b = lista && [...lista].reverse().find((x) => x.m.indicacion && x.m.content === recortado);
    if (!lista || !b) return;
    lista.splice(lista.indexOf(b), 1);
    if (!lista.length) {
      this.sinGuardar.delete(s);
      this.olvidarComprobacion(s);
    }
    if (this.p.nucleo.estado.activeSessionId === s) this.p.nucleo.poner((e) => ({ mensajes: e.mensajes.filter((m) => m !== b.m) }));
  }

  /** A bubble of this window in conversation s: kept until the agent's list delivers it. */
  anadirLocal(s: string, m: Message, extra: Pick<BurbujaSinGuardar, "deTurnoDetenido" | "ancla"> = {}) {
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
    if (this.p.nucleo.estado.activeSessionId === s) this.p.nucleo.poner((e) => ({ mensajes: conLocal(e.mensajes, m) }));
  }

  /**
   * Whenever a conversation's messages arrive: its local bubbles that the list now holds are
   * forgotten, and the active conversation shows the list followed by the ones still missing
   * from it, whether a turn runs or not. Answers whether the list is now the one shown.
   */
  mezclarMensajes(s: string, entregados: Message[]): boolean {
    const { nucleo } = this.p;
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
      if (vieja !== nucleo.estado.activeSessionId && !this.sinGuardar.has(vieja)) this.ultimaEntrega.delete(vieja);
    }
    const corriendo = nucleo.runState(s).runId !== null;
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
    const activa = nucleo.estado.activeSessionId;
    if (s !== activa) return false;
    this.cargados = { sessionId: s, lista: entregados };
    nucleo.poner({ mensajes: faltan.length ? conLocales(entregados, faltan) : entregados });
    if (faltan.length && !corriendo) this.programarComprobacion(s);
    return true;
  }

  /** The last list delivered for conversation s since it was opened, or null. */
  entregadosDe(s: string): Message[] | null {
    return this.cargados?.sessionId === s ? this.cargados.lista : null;
  }

  /** Whether conversation s shows bubbles the agent's list has not delivered yet. */
  tieneSinGuardar(s: string): boolean {
    return this.sinGuardar.has(s);
  }

  /** The end of a joined-halfway turn: its reply is read from the agent until it is stored. */
  esperarGuardado(s: string) {
    const vistos = this.ultimaEntrega.get(s);
    // A conversation never read here shows the stored list when it is opened.
    if (!vistos) return;
    this.esperandoGuardado.set(s, new Set(vistos));
    this.olvidarComprobacion(s);
    this.programarComprobacion(s);
  }

  /**
   * While a finished turn's bubbles are missing from the agent's list, the list is read again a
   * few times, spaced out: first the conversation list (whose counts tell the native cache that
   * the conversation changed), then the messages.
   */
  programarComprobacion(s: string) {
    const antes = this.comprobaciones.get(s);
    if (antes) return;
    this.siguienteComprobacion(s, 0);
  }

  private siguienteComprobacion(s: string, vez: number) {
    if (vez >= MS_COMPROBACIONES.length) return this.comprobaciones.delete(s);
    const id = reloj().tras(MS_COMPROBACIONES[vez], () => {
      if ((!this.sinGuardar.has(s) && !this.esperandoGuardado.has(s)) || this.p.nucleo.runState(s).runId !== null)
        return this.comprobaciones.delete(s);
      this.comprobaciones.set(s, { id: null, vez });
      const consultas = this.p.nucleo.deps.consultas;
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

  private olvidarComprobacion(s: string) {
    const c = this.comprobaciones.get(s);
    if (c) reloj().cancelar(c.id);
    this.comprobaciones.delete(s);
  }

  /** Forgets every conversation's bubbles and lists (another user is coming). */
  olvidar() {
    this.sinGuardar.clear();
    this.ultimaEntrega.clear();
    this.esperandoGuardado.clear();
    this.cargados = null;
  }

  /** Ends the extra reads, as when the chat screen closes. */
  desmontar() {
    for (const c of this.comprobaciones.values()) reloj().cancelar(c.id);
    this.comprobaciones.clear();
  }

  tamanos() {
    const suma = (m: Map<string, { length: number } | Set<string>>) => {
      let n = 0;
      for (const v of m.values()) n += v instanceof Set ? v.size : v.length;
      return n;
    };
    return {
      sinGuardar: this.sinGuardar.size,
      burbujasSinGuardar: suma(this.sinGuardar),
      ultimaEntrega: this.ultimaEntrega.size,
      idsEntregados: suma(this.ultimaEntrega),
      comprobaciones: this.comprobaciones.size,
      esperandoGuardado: this.esperandoGuardado.size,
      idsEsperandoGuardado: suma(this.esperandoGuardado),
    };
  }
}
