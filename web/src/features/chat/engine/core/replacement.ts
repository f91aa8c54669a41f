// Replacing a conversation this desktop may not continue (one of another source): a conversation of this
// desktop is shown in its place, under its route, and receives the text the old one was given.
import { invocar_comando } from "../../../../platform/ipc/client";
import { CLAVE_SESIONES, type ResumenSesion } from "./state";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";

export interface PuertosReemplazos {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "cambiarRuns" | "invalidar">;
  lista: Pick<ListaGuardada, "abrirConversacion">;
  /** Conversations created in this window (the sidebar reads them). */
  creadasAqui: Set<string>;
  /** Sends a text to the conversation shown. */
  enviar: (texto: string) => void;
}

export class Reemplazos {
  /** Each replaced conversation, with the one that took its place. */
  private reemplazos = new Map<string, string>();
  /** The text to send once the replacement is the conversation shown. */
  private enviarTrasCambiar: { texto: string; sessionId: string } | null = null;

  constructor(private readonly p: PuertosReemplazos) {}

  reemplazarConversacion(vieja: string, nueva: ResumenSesion) {
    const { nucleo, creadasAqui } = this.p;
    this.reemplazos.set(vieja, nueva.id);
    creadasAqui.delete(vieja);
    if (!nueva.message_count) creadasAqui.add(nueva.id);
    this.p.lista.abrirConversacion(nueva.id);
    nucleo.deps.navegar(`/chat/${nueva.id}`, { replace: true });
    nucleo.cambiarRuns((m) => {
      const copia = { ...m };
      delete copia[vieja];
      delete copia[nueva.id];
      return copia;
    });
    nucleo.invalidar(CLAVE_SESIONES);
  }

  /**
   * A send that replaced `vieja` by its copy `nueva` failed: the copy goes again (on the agent
   * too) and `vieja` is shown as it was, so the failure leaves the sidebar unchanged.
   */
  deshacer(vieja: string, nueva: string) {
    const { nucleo, creadasAqui } = this.p;
    if (this.reemplazos.get(vieja) !== nueva) return;
    this.reemplazos.delete(vieja);
    creadasAqui.delete(nueva);
    nucleo.cambiarRuns((m) => {
      const copia = { ...m };
      delete copia[nueva];
      return copia;
    });
    if (nucleo.estado.activeSessionId === nueva) {
      this.p.lista.abrirConversacion(vieja);
      nucleo.deps.navegar(`/chat/${vieja}`, { replace: true });
    }
    invocar_comando<null>("delete_session", { id: nueva })
      .catch((e) => console.warn("[Kav] no se pudo borrar la copia de la conversación:", e))
      .finally(() => nucleo.invalidar(CLAVE_SESIONES));
  }

  /** Whether a conversation was replaced by another in this window. */
  reemplazadaPor(s: string): string | undefined {
    return this.reemplazos.get(s);
  }

  /**
   * Whether s was replaced already or is itself a replacement. A replacement the agent refuses
   * too is not replaced in turn: an agent that refuses every new conversation would otherwise
   * have the page create and delete them without end.
   */
  implicada(s: string): boolean {
    if (this.reemplazos.has(s)) return true;
    for (const nueva of this.reemplazos.values()) if (nueva === s) return true;
    return false;
  }

  /**
   * The agent refused a turn of s: a new conversation takes its place and gets the text again.
   * When none can be made, `alFallar` tells the turn's failure instead.
   */
  async reemplazarTrasError(s: string, texto: string, alFallar: () => void) {
    let nueva: ResumenSesion | null = null;
    try {
      nueva = await invocar_comando<ResumenSesion | null>("reemplazar_conversacion_ajena", { sessionId: s, forzar: true });
    } catch (e) {
      console.warn("[Kav] no se pudo reemplazar la conversación:", e);
    }
    if (!nueva || typeof nueva.id !== "string") {
      alFallar();
      return;
    }
    this.reemplazarConversacion(s, nueva);
    this.enviarTrasCambiar = { texto, sessionId: nueva.id };
    this.comprobarEnvioTrasCambiar();
  }

  comprobarEnvioTrasCambiar() {
    const slot = this.enviarTrasCambiar;
    if (!slot || this.p.nucleo.estado.activeSessionId !== slot.sessionId) return;
    this.enviarTrasCambiar = null;
    this.p.enviar(slot.texto);
  }

  /** Forgets every replacement (another user is coming). */
  olvidar() {
    this.reemplazos.clear();
    this.enviarTrasCambiar = null;
  }

  tamanos() {
    return { reemplazos: this.reemplazos.size };
  }
}
