// Texts that wait: queued behind the running turn, or held while the agent cannot be reached (kept per
// user across restarts), and sent when their time has come.
import { CLAVES_LOCALES } from "../../../../platform/storageKeys";
import { unir } from "../sending";
import { CLAVE_SESIONES } from "./state";
import type { NucleoChat } from "./nucleus";
import type { ListaGuardada } from "./storedList";

export interface PuertosEsperas {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "poner" | "offline" | "corriendo" | "t">;
  lista: Pick<ListaGuardada, "entregadosDe">;
  /** Sends a text whose sound was already played. */
  enviar: (texto: string) => void;
}

export class Esperas {
  /**
   * Back from an outage, a held text waits until the conversation list has been read again: an
   * agent that restarted may have forgotten the sign-in and the conversation, and a text sent to
   * it then shows nowhere once the user has signed in again. Held, it is offered back instead.
   */
  private listaTrasVuelta = false;
  private listaOida: { consultas: unknown; dejar: () => void } | null = null;
  private usuarioSinRed: string | null = null;
  /** Held texts already sent or dropped, per conversation and text: each goes once. */
  private sinRedAtendidos = new Set<string>();
  private comprobando = false;

  constructor(private readonly p: PuertosEsperas) {}

  /** The agent answers again after it could not be reached. */
  agenteDeVuelta() {
    const consultas = this.p.nucleo.deps.consultas;
    // Without a list on this page there is nothing to wait for.
    if (!consultas?.getQueryCache().find({ queryKey: [...CLAVE_SESIONES], exact: true })) return;
    this.listaTrasVuelta = true;
    // Asked anew, from an agent that answers: a read begun before (while it was away, answered
    // from the cache) is dropped rather than taken for this one.
    void consultas.refetchQueries({ queryKey: [...CLAVE_SESIONES], exact: true }).catch(() => {});
    if (this.listaOida?.consultas === consultas) return;
    this.listaOida?.dejar();
    const dejar = consultas.getQueryCache().subscribe((ev) => {
      if (!this.listaTrasVuelta || ev.type !== "updated" || ev.action.type !== "success" || ev.action.manual) return;
      const clave = ev.query.queryKey;
      if (clave.length !== CLAVE_SESIONES.length || clave[0] !== CLAVE_SESIONES[0]) return;
      this.listaTrasVuelta = false;
      this.comprobarEnviosPendientes();
    });
    this.listaOida = { consultas, dejar };
  }

  ponerSinRed(s: string, texto: string | null) {
    const guardar = !!texto && texto.trim() !== "";
    this.p.nucleo.poner((e) => {
      const copia = { ...e.sinRed };
      if (guardar) copia[s] = texto!;
      else delete copia[s];
      return { sinRed: copia };
    });
    // Held texts survive a restart, per user; without a known user nothing is written.
    const usuario = this.usuarioSinRed;
    if (!usuario) return;
    try {
      if (guardar) localStorage.setItem(CLAVES_LOCALES.pendiente(usuario, s), texto!);
      else localStorage.removeItem(CLAVES_LOCALES.pendiente(usuario, s));
    } catch {
      /* storage unavailable: the text is still held for this page */
    }
  }

  ponerCola(s: string, texto: string | null) {
    this.p.nucleo.poner((e) => {
      const copia = { ...e.colas };
      if (texto) copia[s] = texto;
      else delete copia[s];
      return { colas: copia };
    });
  }

  /** Adds a text after what waits behind the running turn of s. */
  anadirACola(s: string, texto: string) {
    this.p.nucleo.poner((e) => ({ colas: { ...e.colas, [s]: unir(e.colas[s], texto) } }));
  }

  /** Loads the texts a user held while offline (called whenever the signed-in user changes). */
  cargarSinRed(usuario: string | null) {
    this.usuarioSinRed = usuario;
    const textos: Record<string, string> = {};
    if (usuario) {
      const prefijo = CLAVES_LOCALES.pendiente(usuario, "");
      try {
        for (let i = 0; i < localStorage.length; i++) {
          const clave = localStorage.key(i);
          if (!clave?.startsWith(prefijo)) continue;
          const texto = localStorage.getItem(clave);
          if (texto && texto.trim()) textos[clave.slice(prefijo.length)] = texto;
        }
      } catch {
        /* nothing stored can be read */
      }
    }
    this.p.nucleo.poner({ sinRed: textos });
  }

  /** Sends what waited for the connection or for the running turn, when the time has come. */
  comprobarEnviosPendientes() {
    if (this.comprobando) return;
    this.comprobando = true;
    try {
      this.enviosPendientes();
    } finally {
      this.comprobando = false;
    }
  }

  private enviosPendientes() {
    const { nucleo } = this.p;
    const s = nucleo.estado.activeSessionId;
    if (!s || nucleo.corriendo(s) || nucleo.offline()) return;
    const sinRed = nucleo.estado.sinRed[s];
    if (sinRed) {
      if (this.listaTrasVuelta) return;
      const cargados = this.p.lista.entregadosDe(s);
      if (!nucleo.estado.runtime.leido || !cargados) return;
      const marca = `${s}\u0000${sinRed}`;
      if (this.sinRedAtendidos.has(marca)) return;
      this.sinRedAtendidos.add(marca);
      this.ponerSinRed(s, null);
      const ultimoUsuario = [...cargados].reverse().find((m) => m.role === "user");
      if (ultimoUsuario && ultimoUsuario.content.trim() === sinRed.trim()) return;
      nucleo.deps.sonido("send");
      nucleo.deps.avisar({ variant: "success", title: nucleo.t("chat:composer.pendienteEnviado") });
      this.p.enviar(sinRed);
      return;
    }
    for (const m of [...this.sinRedAtendidos]) if (m.startsWith(`${s}\u0000`)) this.sinRedAtendidos.delete(m);
    const cola = nucleo.estado.colas[s];
    if (cola) {
      this.ponerCola(s, null);
      nucleo.deps.sonido("send");
      this.p.enviar(cola);
    }
  }

  /** "Cancelar" on a waiting text: it goes back into the composer. */
  cancelarEspera(s: string, cual: "cola" | "sinRed") {
    const { nucleo } = this.p;
    const texto = cual === "cola" ? nucleo.estado.colas[s] : nucleo.estado.sinRed[s];
    if (!texto) return;
    nucleo.deps.sonido("cancel");
    // What was typed since stays: the text joins it.
    nucleo.deps.composer.anadirTexto(texto, s);
    if (cual === "cola") this.ponerCola(s, null);
    else this.ponerSinRed(s, null);
  }

  /** Forgets the user whose held texts these were (another user is coming). */
  olvidar() {
    this.sinRedAtendidos.clear();
    this.usuarioSinRed = null;
  }

  tamanos() {
    return { sinRedAtendidos: this.sinRedAtendidos.size };
  }
}
