// What the user does around a turn: switching conversations, retry, resend, stop, fork and a visual view.
import { invocar_comando, normalizarError } from "../../../../platform/ipc/client";
import { reloj } from "../clock";
import { limpiarRespuesta } from "../messageText";
import { CLAVE_SESIONES, claveMensajes, type ResumenSesion } from "./state";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";
import type { EventosDeTurno } from "./turnEvents";
import type { Esperas } from "./heldTexts";
import type { Envio } from "./sendPath";
import type { Reemplazos } from "./replacement";

export interface PuertosAcciones {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "runState" | "cambiarRun" | "corriendo" | "invalidar" | "t">;
  lista: Pick<ListaGuardada, "abrirConversacion" | "anadirDetenida" | "tieneSinGuardar" | "programarComprobacion">;
  envio: Pick<Envio, "send" | "enviando" | "ultimoEnviado" | "tomarDevuelto">;
  eventos: Pick<EventosDeTurno, "reenviarIndicacionSinLeer">;
  reemplazos: Pick<Reemplazos, "comprobarEnvioTrasCambiar">;
  esperas: Pick<Esperas, "comprobarEnviosPendientes">;
}

export class AccionesDeTurno {
  constructor(private readonly p: PuertosAcciones) {}

  fijarSesionActiva(s: string | null) {
    if (this.p.nucleo.estado.activeSessionId === s) return;
    this.p.lista.abrirConversacion(s);
    this.p.reemplazos.comprobarEnvioTrasCambiar();
    this.p.esperas.comprobarEnviosPendientes();
  }

  /** The text a retry would send, if any. */
  textoParaReintentar(): string | null {
    return this.p.nucleo.runState(this.p.nucleo.estado.activeSessionId).lastSentText ?? this.p.envio.ultimoEnviado;
  }

  retry() {
    const { nucleo, envio } = this.p;
    const s = nucleo.estado.activeSessionId;
    const texto = this.textoParaReintentar();
    if (!texto || envio.enviando || !s) return;
    nucleo.cambiarRun(s, (r) => ({ ...r, errorMessage: null, cancelled: false }));
    // The text the failed send gave back to the field goes with the retry: left there too, it
    // would be sent twice (and given back twice should the retry fail as well).
    if (envio.tomarDevuelto(s) === texto) nucleo.deps.composer.retirarTexto(texto, s);
    void envio.send(texto);
  }

  resend(texto: string) {
    const { nucleo, envio } = this.p;
    if (nucleo.corriendo() || envio.enviando || !texto.trim()) return;
    nucleo.deps.sonido("send");
    void envio.send(texto, { sonado: true });
  }

  async stop() {
    const { nucleo, lista } = this.p;
    const s = nucleo.estado.activeSessionId;
    if (!s) return;
    nucleo.deps.sonido("cancel");
    const antes = nucleo.runState(s);
    // What was written stays as a stopped reply, no longer as the live one.
    nucleo.cambiarRun(s, (r) => ({ ...r, runId: null, cancelled: true, currentActivity: null, text: "" }));
    if (antes.runId !== null && antes.text.trim())
      lista.anadirDetenida(s, limpiarRespuesta(antes.text), `local-detenida-${reloj().ahora()}`);
    // A steer the run said it had not read yet never will be: it goes as the next message.
    this.p.eventos.reenviarIndicacionSinLeer(s);
    try {
      await invocar_comando("stop_stream", { sessionId: s });
    } catch (e) {
      nucleo.deps.avisar({ variant: "error", title: nucleo.t("chat:toasts.stopFailedTitle"), description: normalizarError(e).message });
    }
    // The turn's end is not heard after a stop: the list and the title the agent gave are read
    // again now, and a few times more while the stopped reply is not stored.
    nucleo.invalidar(CLAVE_SESIONES);
    nucleo.invalidar(claveMensajes(s));
    if (lista.tieneSinGuardar(s)) lista.programarComprobacion(s);
  }

  async fork(id: string) {
    const { nucleo } = this.p;
    try {
      const copia = await invocar_comando<ResumenSesion>("fork_session", { id });
      nucleo.deps.sonido("open");
      nucleo.invalidar(CLAVE_SESIONES);
      this.p.lista.abrirConversacion(copia.id);
      nucleo.cambiarRun(copia.id, () => null);
      nucleo.deps.navegar(`/chat/${copia.id}`);
      nucleo.deps.avisar({ variant: "success", title: nucleo.t("chat:toasts.forkedTitle") });
    } catch (e) {
      nucleo.deps.avisar({ variant: "error", title: nucleo.t("chat:toasts.forkFailedTitle"), description: normalizarError(e).message });
    }
  }

  /** Asks the agent for a visual view of the conversation. */
  pedirVista(texto: string, mostrar: string) {
    const { nucleo } = this.p;
    if (!nucleo.estado.activeSessionId || nucleo.corriendo()) return;
    nucleo.deps.sonido("send");
    void this.p.envio.send({ texto, mostrar, visual: true }, { sonado: true });
  }
}
