// What the user does around a turn: switching conversations, retry, resend, stop, fork, a visual view, and
// replacing a conversation the agent will not take.
import { invocar_comando, normalizarError } from "../../../../platform/ipc/client";
import { reloj } from "../clock";
import { limpiarRespuesta } from "../messageText";
import { CLAVE_SESIONES, claveMensajes, type ResumenSesion } from "./state";
import { MotorEnvio } from "./sendPath";

export abstract class MotorAcciones extends MotorEnvio {
  fijarSesionActiva(s: string | null) {
    if (this.estado.activeSessionId === s) return;
    this.abrirConversacion(s);
    this.comprobarEnvioTrasCambiar();
    this.comprobarEnviosPendientes();
  }

  protected reemplazarConversacion(vieja: string, nueva: ResumenSesion) {
    this.reemplazos.set(vieja, nueva.id);
    this.creadasAqui.delete(vieja);
    if (!nueva.message_count) this.creadasAqui.add(nueva.id);
    this.abrirConversacion(nueva.id);
    this.deps.navegar(`/chat/${nueva.id}`, { replace: true });
    this.cambiarRuns((m) => {
      const copia = { ...m };
      delete copia[vieja];
      delete copia[nueva.id];
      return copia;
    });
    this.invalidar(CLAVE_SESIONES);
  }

  /**
   * A replacement the agent refuses too is not replaced in turn: an agent that refuses every
   * new conversation would otherwise have the page create and delete them without end.
   */
  protected esReemplazo(s: string): boolean {
    for (const nueva of this.reemplazos.values()) if (nueva === s) return true;
    return false;
  }

  /** Whether a conversation was replaced by another in this window. */
  reemplazadaPor(s: string): string | undefined {
    return this.reemplazos.get(s);
  }

  protected async reemplazarTrasError(s: string, texto: string, mensaje: string) {
    let nueva: ResumenSesion | null = null;
    try {
      nueva = await invocar_comando<ResumenSesion | null>("reemplazar_conversacion_ajena", { sessionId: s, forzar: true });
    } catch (e) {
      console.warn("[Kav] no se pudo reemplazar la conversación:", e);
    }
    if (!nueva || typeof nueva.id !== "string") {
      this.avisarTurnoFallido(mensaje);
      return;
    }
    this.reemplazarConversacion(s, nueva);
    this.enviarTrasCambiar = { texto, sessionId: nueva.id };
    this.comprobarEnvioTrasCambiar();
  }

  protected comprobarEnvioTrasCambiar() {
    const slot = this.enviarTrasCambiar;
    if (!slot || this.estado.activeSessionId !== slot.sessionId) return;
    this.enviarTrasCambiar = null;
    void this.send(slot.texto);
  }

  /** The text a retry would send, if any. */
  textoParaReintentar(): string | null {
    return this.runState(this.estado.activeSessionId).lastSentText ?? this.ultimoEnviado;
  }

  retry() {
    const s = this.estado.activeSessionId;
    const texto = this.textoParaReintentar();
    if (!texto || this.enviando || !s) return;
    this.cambiarRun(s, (r) => ({ ...r, errorMessage: null, cancelled: false }));
    // The text the failed send gave back to the field goes with the retry: left there too, it
    // would be sent twice (and given back twice should the retry fail as well).
    if (this.devueltos.get(s) === texto) this.deps.composer.retirarTexto(texto, s);
    this.devueltos.delete(s);
    void this.send(texto);
  }

  resend(texto: string) {
    if (this.corriendo() || this.enviando || !texto.trim()) return;
    this.deps.sonido("send");
    void this.send(texto, { sonado: true });
  }

  async stop() {
    const s = this.estado.activeSessionId;
    if (!s) return;
    this.deps.sonido("cancel");
    const antes = this.runState(s);
    // What was written stays as a stopped reply, no longer as the live one.
    this.cambiarRun(s, (r) => ({ ...r, runId: null, cancelled: true, currentActivity: null, text: "" }));
    if (antes.runId !== null && antes.text.trim())
      this.anadirDetenida(s, limpiarRespuesta(antes.text), `local-detenida-${reloj().ahora()}`);
    // A steer the run said it had not read yet never will be: it goes as the next message.
    this.reenviarIndicacionSinLeer(s);
    try {
      await invocar_comando("stop_stream", { sessionId: s });
    } catch (e) {
      this.deps.avisar({ variant: "error", title: this.t("chat:toasts.stopFailedTitle"), description: normalizarError(e).message });
    }
    // The turn's end is not heard after a stop: the list and the title the agent gave are read
    // again now, and a few times more while the stopped reply is not stored.
    this.invalidar(CLAVE_SESIONES);
    this.invalidar(claveMensajes(s));
    if (this.sinGuardar.has(s)) this.programarComprobacion(s);
  }

  async fork(id: string) {
    try {
      const copia = await invocar_comando<ResumenSesion>("fork_session", { id });
      this.deps.sonido("open");
      this.invalidar(CLAVE_SESIONES);
      this.abrirConversacion(copia.id);
      this.cambiarRun(copia.id, () => null);
      this.deps.navegar(`/chat/${copia.id}`);
      this.deps.avisar({ variant: "success", title: this.t("chat:toasts.forkedTitle") });
    } catch (e) {
      this.deps.avisar({ variant: "error", title: this.t("chat:toasts.forkFailedTitle"), description: normalizarError(e).message });
    }
  }

  /** Asks the agent for a visual view of the conversation. */
  pedirVista(texto: string, mostrar: string) {
    if (!this.estado.activeSessionId || this.corriendo()) return;
    this.deps.sonido("send");
    void this.send({ texto, mostrar, visual: true }, { sonado: true });
  }
}
