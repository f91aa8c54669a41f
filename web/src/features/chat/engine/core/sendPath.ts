// Sending a turn: what Submit does with a text (steer, queue, hold or send) and the send itself, with its
// limits, uploads and failures.
import { base64DeTexto } from "../../../../platform/base64";
import { invocar_comando, normalizarError } from "../../../../platform/ipc/client";
import {
  adjuntoParaEnviar,
  bloqueDeCarpeta,
  bloqueDeNota,
  bloqueDeTarea,
  bytesUtf8,
  colaAleatoria,
  formatMegabytes,
  MAX_ARCHIVOS,
  MAX_BYTES,
  MAX_INDICACION,
  MAX_TEXTO,
  nombreDeNota,
  peticionPorDefecto,
  resolverCitas,
  textoMostrado,
  textoSaliente,
  unir,
  type AdjuntoPendiente,
} from "../sending";
import { reloj } from "../clock";
import { PENDIENTE, RUN_IDLE } from "../types";
import { CLAVE_SESIONES, ErrorDeLimite, type Entrada, type ResumenSesion } from "./state";
import { anclaDe } from "./localBubbles";
import { errorEscrito } from "./turnEnd";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";
import type { Suscripciones } from "./streams";
import type { EventosDeTurno } from "./turnEvents";
import type { Esperas } from "./heldTexts";
import type { Reemplazos } from "./replacement";

export interface PuertosEnvio {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "poner" | "cambiarRun" | "offline" | "corriendo" | "t" | "mensajeDelTurno">;
  lista: Pick<ListaGuardada, "anadirLocal">;
  esperas: Pick<Esperas, "ponerSinRed" | "ponerCola">;
  suscripciones: Pick<Suscripciones, "subscribe_session_stream" | "oido">;
  eventos: Pick<EventosDeTurno, "olvidarIndicacion">;
  reemplazos: Pick<Reemplazos, "reemplazarConversacion" | "reemplazadaPor" | "deshacer">;
}

export class Envio {
  private enviosEnCurso = 0;
  private ultimo: string | null = null;
  /** Per conversation, the text a failed send gave back to its field (a retry takes it out again). */
  private devueltos = new Map<string, string>();

  constructor(private readonly p: PuertosEnvio) {}

  /** What the user sends from the field: a steer, a queued or held text, or a send. */
  submit(entrada: string | Entrada, extra?: AdjuntoPendiente[]) {
    const { nucleo } = this.p;
    const e: Entrada = typeof entrada === "string" ? { texto: entrada } : entrada;
    const s = nucleo.estado.activeSessionId;
    const composer = nucleo.deps.composer;
    const pendientes = composer.pendientes();
    // An extra one already among the pending files (a voice note waits there until the send
    // has passed) is sent once.
    const adjuntos = extra
      ? [...pendientes, ...extra.filter((a) => !pendientes.some((p) => p.id === a.id))]
      : (e.adjuntosInmediatos ?? pendientes);
    const offline = nucleo.offline();
    const corriendo = nucleo.corriendo(s);

    const aComprobar =
      offline && s ? unir(nucleo.estado.sinRed[s], e.texto) : corriendo && s ? unir(nucleo.estado.colas[s], e.texto) : e.texto;
    if (aComprobar.length > MAX_TEXTO) {
      composer.ponerTexto(e.texto);
      nucleo.deps.avisar({
        variant: "error",
        title: nucleo.t("chat:composer.textoLargoTitulo"),
        description: nucleo.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }),
      });
      return;
    }
    composer.limpiarBorradorExterno();

    if (offline && s) {
      if (adjuntos.length) {
        composer.ponerTexto(e.texto);
        nucleo.deps.avisar({ variant: "warning", title: nucleo.t("chat:composer.sinRedAdjuntos") });
      } else {
        nucleo.deps.sonido("select");
        this.p.esperas.ponerSinRed(s, aComprobar);
      }
      return;
    }

    const recortado = e.texto.trim();
    if (
      corriendo &&
      s &&
      nucleo.deps.tieneCapacidad("run_steer") &&
      adjuntos.length === 0 &&
      recortado.length >= 1 &&
      recortado.length <= MAX_INDICACION
    ) {
      nucleo.deps.sonido("send");
      const encolar = () => this.p.esperas.ponerCola(s, unir(nucleo.estado.colas[s], e.texto));
      invocar_comando<boolean>("steer_stream", { sessionId: s, text: e.texto }).then(
        (ok) => {
          if (!ok) return encolar();
          if (nucleo.estado.activeSessionId !== s) return;
          const ahora = reloj().ahora();
          this.p.lista.anadirLocal(
            s,
            {
              id: `local-indicacion-${ahora}-${colaAleatoria()}`,
              role: "user",
              content: recortado,
              created_at: new Date(ahora).toISOString(),
              indicacion: true,
            },
            // An agent that does not store steers must not let it drift under the later turns.
            { ancla: anclaDe(nucleo.mensajeDelTurno()) },
          );
        },
        (err) => {
          console.warn("[Kav] no se pudo añadir la indicación al turno:", err);
          encolar();
        },
      );
      return;
    }

    if (corriendo && s) {
      nucleo.deps.sonido("select");
      this.p.esperas.ponerCola(s, aComprobar);
      return;
    }

    nucleo.deps.sonido("send");
    void this.send({ ...e, adjuntosInmediatos: adjuntos }, { sonado: true });
  }

  get enviando() {
    return this.enviosEnCurso > 0;
  }

  private cambiarEnvios(delta: number) {
    const { nucleo } = this.p;
    this.enviosEnCurso += delta;
    nucleo.poner({ enviando: this.enviosEnCurso > 0 });
  }

  async send(entrada: string | Entrada, opciones: { sonado?: boolean } = {}): Promise<void> {
    const { nucleo } = this.p;
    const e: Entrada = typeof entrada === "string" ? { texto: entrada } : entrada;
    const inicio = nucleo.estado.activeSessionId;
    let objetivo = inicio;
    let texto = e.texto;
    let copia: { vieja: string; nueva: string } | null = null;
    this.cambiarEnvios(1);
    try {
      if (texto.length > MAX_TEXTO) throw new ErrorDeLimite(nucleo.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));
      if (!objetivo) throw new Error(nucleo.t("chat:errors.noActiveSession"));
      const adjuntos = e.adjuntosInmediatos ?? nucleo.deps.composer.pendientes();

      const citas = resolverCitas(texto, nucleo.deps.citas);
      if (texto === "" && adjuntos.length) texto = peticionPorDefecto(adjuntos, nucleo.t("chat:composer.audioPromptPrefix"));
      const bloques = [...citas.tareas.map(bloqueDeTarea), ...citas.carpetas.map(bloqueDeCarpeta)];

      const cuantos = adjuntos.length + citas.notas.length;
      const bytes = adjuntos.reduce((n, a) => n + (a.size || 0), 0) + citas.notas.reduce((n, x) => n + bytesUtf8(x.contenido), 0);
      if (cuantos > MAX_ARCHIVOS || bytes > MAX_BYTES || adjuntos.some((a) => !nucleo.deps.composer.aceptaAdjunto(a))) {
        throw new ErrorDeLimite(
          nucleo.t("chat:attachments.limitesDesc", {
            cantidad: MAX_ARCHIVOS,
            limite: formatMegabytes(MAX_BYTES),
            archivos: [...adjuntos.map((a) => a.name), ...citas.notas.map((n) => n.titulo)].join(", "),
          }),
        );
      }
      const largo =
        texto.length +
        bloques.reduce((n, b) => n + b.length, 0) +
        citas.notas.reduce((n, x) => n + x.titulo.length + x.contenido.length + x.etiquetas.join("").length, 0) +
        1024 * cuantos;
      if (largo > MAX_TEXTO) throw new ErrorDeLimite(nucleo.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));

      // Only a send within the limits may replace the conversation: a refused one leaves the
      // sidebar as it was.
      let nueva: ResumenSesion | null = null;
      try {
        nueva = await invocar_comando<ResumenSesion | null>("reemplazar_conversacion_ajena", { sessionId: objetivo, forzar: false });
      } catch (err) {
        console.warn("[Kav] no se pudo comprobar la conversación:", err);
      }
      if (nueva && typeof nueva.id === "string") {
        this.p.reemplazos.reemplazarConversacion(objetivo, nueva);
        // A copy of a conversation that still exists is undone if the send fails; an empty one
        // the agent had already deleted has nothing to go back to.
        if (nueva.message_count) copia = { vieja: objetivo, nueva: nueva.id };
        objetivo = nueva.id;
      }

      // From here on the turn counts as sent: its first event must find the conversation pending.
      if (!opciones.sonado) nucleo.deps.sonido("send");
      this.ultimo = texto;
      this.marcarEsperaDeVista(objetivo, !!e.visual);
      const destino = objetivo;
      this.p.suscripciones.oido(destino);
      nucleo.cambiarRun(destino, () => ({ ...RUN_IDLE, runId: PENDIENTE, lastSentText: texto, cancelled: false }));
      this.p.eventos.olvidarIndicacion(destino);
      this.devueltos.delete(destino);
      this.tocarSesionEnCache(destino);

      const fallosRegistro: unknown[] = [];
      // Large files take a while to reach the agent: the turn says which ones are on their way
      // instead of "thinking" while nothing has been sent yet.
      const porSubir = adjuntos.filter((a) => a.base64 || a.retenido);
      let subidos = 0;
      const mostrarSubida = () => {
        if (!porSubir.length) return;
        const enCurso = subidos < porSubir.length;
        nucleo.cambiarRun(destino, (r) =>
          r.runId !== PENDIENTE
            ? r
            : {
                ...r,
                currentActivity: !enCurso
                  ? null
                  : porSubir.length === 1
                    ? {
                        type: "file",
                        label: nucleo.t("chat:activity.subiendo", {
                          nombre: porSubir[0].name,
                          tamano: formatMegabytes(porSubir[0].size || 0),
                        }),
                      }
                    : {
                        type: "file",
                        label: nucleo.t("chat:activity.subiendoVarios", {
                          hechos: subidos,
                          total: porSubir.length,
                          tamano: formatMegabytes(porSubir.reduce((n, a) => n + (a.size || 0), 0)),
                        }),
                      },
              },
        );
      };
      const subir = async (
        name: string,
        mime: string,
        contenido: { base64: string } | { adjunto: string },
        aviso: string,
        adjunto: boolean,
      ) => {
        try {
          return await invocar_comando<string>("upload_attachment", { sessionId: destino, file: { name, mime_type: mime, ...contenido } });
        } catch (err) {
          const n = normalizarError(err);
          // Any other failure sends the file inside the message instead (a held one is read
          // from disk into the run request by the native side).
          if (n.kind === "file_registration") fallosRegistro.push(n);
          else console.warn(aviso, n.message);
          return null;
        } finally {
          if (adjunto) {
            subidos++;
            mostrarSubida();
          }
        }
      };
      mostrarSubida();
      const [rutasAdjuntos, rutasNotas] = await Promise.all([
        Promise.all(
          adjuntos.map((a) =>
            a.retenido
              ? subir(a.name, a.type, { adjunto: a.retenido }, "Could not pre-upload attachment to gateway inbox:", true)
              : a.base64
                ? subir(a.name, a.type, { base64: a.base64 }, "Could not pre-upload attachment to gateway inbox:", true)
                : Promise.resolve(null),
          ),
        ),
        Promise.all(
          citas.notas.map((n) =>
            subir(
              nombreDeNota(n.titulo),
              "text/markdown",
              { base64: base64DeTexto(n.contenido) },
              "Could not pre-upload cited note to gateway inbox:",
              false,
            ),
          ),
        ),
      ]);
      if (fallosRegistro.length) throw fallosRegistro[0];

      const conRutas = adjuntos.map((adjunto, i) => ({ adjunto, ruta: rutasAdjuntos[i] ?? null }));
      const todos = [...bloques, ...citas.notas.map((n, i) => bloqueDeNota(n, rutasNotas[i] ?? null))];
      const saliente = textoSaliente(texto, conRutas, todos);
      if (saliente.length > MAX_TEXTO) throw new ErrorDeLimite(nucleo.t("chat:composer.textoLargoLimite", { limite: MAX_TEXTO }));
      const lista = conRutas.map(({ adjunto, ruta }) => adjuntoParaEnviar(adjunto, ruta));

      const ahora = reloj().ahora();
      const mostrado = textoMostrado(texto, e.mostrar, conRutas);
      this.p.lista.anadirLocal(destino, {
        id: `local-${ahora}`,
        role: "user",
        content: mostrado,
        created_at: new Date(ahora).toISOString(),
        // A visual view's request shows its short wording; the agent stores the text it got.
        ...(mostrado !== saliente && e.mostrar !== undefined ? { enviado: saliente } : {}),
      });
      // The listener must be in place before the run can emit anything.
      await this.p.suscripciones.subscribe_session_stream(destino);
      if (adjuntos.length) nucleo.deps.composer.quitar(adjuntos.map((a) => a.id));
      await invocar_comando("send_message", {
        sessionId: destino,
        message: saliente,
        attachments: lista.length ? lista : null,
        loadedSkillIds: null,
        settings: null,
        avisos: {
          titulo: nucleo.t("chat:avisos.titulo"),
          cuerpo: nucleo.t("chat:avisos.cuerpo"),
          cuerpo_error: nucleo.t("chat:avisos.cuerpoError"),
        },
      });
      copia = null;
    } catch (err) {
      if (copia) this.p.reemplazos.deshacer(copia.vieja, copia.nueva);
      this.falloDeEnvio(err, e.texto, inicio);
    } finally {
      this.cambiarEnvios(-1);
    }
  }

  private falloDeEnvio(err: unknown, enviado: string, inicio: string | null) {
    const { nucleo } = this.p;
    const limite = err instanceof ErrorDeLimite;
    const n = limite ? { kind: "client_limit", message: (err as Error).message } : normalizarError(err);
    let mensaje = n.message;
    if (n.kind === "file_registration") mensaje = nucleo.t("chat:retencion.registroFallido");
    else if (n.kind === "send_limit") mensaje = nucleo.t("chat:composer.limiteEnvio");
    // An expired sign-in must not cost the text: it waits as the draft for the next sign-in.
    const caducada = !limite && (n.kind === "unauthorized" || n.kind === "missing_api_key");
    // The conversation the send replaced (forked or recreated) is the one the user is shown: the
    // text goes back there, added to what was typed since.
    const afectada = inicio ? (this.p.reemplazos.reemplazadaPor(inicio) ?? inicio) : null;
    const devuelto = limite || caducada || n.kind === "send_limit" || n.kind === "file_registration";
    if (devuelto && afectada) {
      nucleo.deps.composer.guardarBorrador(afectada, enviado);
      if (nucleo.estado.activeSessionId === afectada) nucleo.deps.composer.anadirTexto(enviado, afectada);
      this.devueltos.set(afectada, enviado);
    }
    if (afectada) {
      // Written here for the user, it is shown as written: the banner's wording for a turn's
      // failure would hide which file or limit kept it from going.
      const error = mensaje || nucleo.t("chat:toasts.sendFailedTitle");
      nucleo.cambiarRun(afectada, (r) => ({ ...r, runId: null, errorMessage: devuelto && !caducada ? errorEscrito(error) : error }));
    }
    nucleo.deps.avisar({ variant: "error", title: nucleo.t("chat:toasts.sendFailedTitle"), description: mensaje });
    if (caducada) nucleo.deps.sesionCaducada();
  }

  private tocarSesionEnCache(s: string) {
    const { nucleo } = this.p;
    const consultas = nucleo.deps.consultas;
    if (!consultas) return;
    const ahora = new Date(reloj().ahora()).toISOString();
    consultas.setQueryData<ResumenSesion[]>([...CLAVE_SESIONES], (lista) =>
      Array.isArray(lista) ? lista.map((x) => (x.id === s ? { ...x, updated_at: ahora } : x)) : lista,
    );
  }

  private marcarEsperaDeVista(s: string, visual: boolean) {
    const { nucleo } = this.p;
    const actual = nucleo.estado.esperandoVista;
    const tiene = actual.includes(s);
    if (visual && !tiene) nucleo.poner({ esperandoVista: [...actual, s] });
    if (!visual && tiene) nucleo.poner({ esperandoVista: actual.filter((x) => x !== s) });
  }

  /** The visual view of a waiting conversation arrived (or will never). */
  vistaRecibida(s: string) {
    const { nucleo } = this.p;
    this.marcarEsperaDeVista(s, false);
    nucleo.cambiarRun(s, () => null);
  }

  /** The text of the last send that got as far as counting as sent. */
  get ultimoEnviado(): string | null {
    return this.ultimo;
  }

  /** Takes out the text a failed send gave back to the field of s, if any. */
  tomarDevuelto(s: string): string | undefined {
    const texto = this.devueltos.get(s);
    this.devueltos.delete(s);
    return texto;
  }

  /** Forgets the user's last text and the texts given back (another user is coming). */
  olvidar() {
    this.devueltos.clear();
    this.ultimo = null;
  }
}
