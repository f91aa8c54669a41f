import { create } from "zustand";
import i18n from "../i18n";
import { invocar_comando, normalizarError } from "../ipc/client";
import { configuracionDeArranque } from "../ipc/bridge";
import { reiniciarRegistroPorUsuario } from "../userRegistry";
import type { EndpointGroup, EndpointGroupsState } from "./configTypes";

interface RespuestaLogin {
  username: string;
  gateway_key_obtained?: boolean;
  /** The system's credential store had no lasting place: signed in until Kav· closes. */
  solo_esta_sesion?: boolean;
  [k: string]: unknown;
}

interface SessionInfo {
  username: string;
  issued_at?: unknown;
  expires_at?: unknown;
  gateway_key_obtained?: boolean;
}

interface EstadoAuth {
  authed: boolean;
  username: string | null;
  gatewayKeyObtained: boolean | null;
  /** The last sign-in asked to stay signed in, and no keyring could keep it past this session. */
  soloEstaSesion: boolean;
  loading: boolean;
  error: string | null;
  errorKind: string | null;
  groups: EndpointGroup[];
  activeGroupId: string | null;
  groupsLoaded: boolean;
  /** Why the page last left the sign-in without the user asking: told on the sign-in screen. */
  motivoSalida: MotivoSalida | null;
  /** Who was signed in last in this page life, so the sign-in screen can offer the name again. */
  ultimoUsuario: string | null;

  login(username: string, password: string, remember: boolean): Promise<boolean>;
  loginVantorel(remember: boolean): Promise<boolean>;
  logout(): Promise<void>;
  check(): Promise<void>;
  checkLive(): Promise<void>;
  /** The agent refused the sign-in (a call failed as unauthorized): sign out, saying why. */
  sesionCaducada(): Promise<void>;
  /** The agent could not be reached while signed in: a refusal after it is a restarted agent's. */
  notarAgenteAusente(): void;
  loadGroups(): Promise<void>;
  saveGroup(group: EndpointGroup): Promise<EndpointGroup | null>;
  deleteGroup(id: string): Promise<void>;
  setActiveGroup(id: string): Promise<void>;
  exportGroups(): Promise<EndpointGroupsState>;
  importGroups(data: EndpointGroupsState, replace: boolean): Promise<EndpointGroupsState>;
}

// Every sign-in attempt and sign-out moves it on, so an older live check cannot undo them.
let generacion = 0;
export const generacionDeSesion = () => generacion;

const SIN_SESION = { authed: false, username: null, gatewayKeyObtained: null } as const;

/**
 * Why the sign-in screen is shown without the user asking: the agent refused the sign-in
 * after its end ("caducada"); it refused it after it had been away, so it restarted and forgot it
 * ("olvidada"); it refused it before its end with no outage seen ("desconocida");
 * at start, the sign-in kept on this computer could not be read ("noRecordada") or the agent
 * refused it ("rechazada").
 */
export type MotivoSalida = "caducada" | "olvidada" | "desconocida" | "noRecordada" | "rechazada";

// The agent was found unreachable since the current sign-in began.
let agenteAusente = false;
// When the dashboard said the current sign-in would end (ms).
let caducaHacia: number | null = null;

/** An answer's `expires_at` ("2026-12-25T06:00:00.123456789Z") in ms; any fraction is dropped. */
function instanteDe(texto: unknown): number | null {
  if (typeof texto !== "string") return null;
  const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.\d+)?Z$/.exec(texto);
  const ms = m ? Date.parse(`${m[1]}Z`) : NaN;
  return Number.isFinite(ms) ? ms : null;
}

/** A new sign-in (made or restored, or none): no outage behind it yet, and its own end. */
function nuevoInicio(expira: unknown) {
  agenteAusente = false;
  caducaHacia = instanteDe(expira);
}

function textoDeUbicacion(mensaje: string): string | null {
  return mensaje.includes("ip_no_permitida") ? i18n.t("auth:ipNoPermitida") : null;
}

const TEXTO_PANEL_POR_TIPO: Record<string, string> = {
  sin_agente: "auth:vantorel.sinAgente",
  cancelado: "auth:vantorel.cancelado",
  timeout: "auth:vantorel.tiempo",
  unauthorized: "auth:vantorel.rechazado",
};

/** A sign-in lost without the user asking: the sign-in screen tells why and keeps the name. */
const perdida = (antes: EstadoAuth) => ({ motivoSalida: motivoDeRechazo(), ultimoUsuario: antes.username ?? antes.ultimoUsuario });

/**
 * A refusal after the agent was away is a restarted agent's; one well before the sign-in's
 * end is the agent no longer knowing it (a restart between two polls, a sign-out elsewhere);
 * only one after that end is an expiry.
 */
function motivoDeRechazo(): MotivoSalida {
  if (agenteAusente) return "olvidada";
  if (caducaHacia !== null && Date.now() < caducaHacia - 60_000) return "desconocida";
  return "caducada";
}

/**
 * Nothing restored at start although the last sign-in asked to be kept: the start's
 * `current_session` deletes what the agent refused and gives up on a credential store that
 * does not answer, leaving the choice to be remembered in place.
 */
async function motivoSinRestaurar(): Promise<MotivoSalida | null> {
  const arranque = configuracionDeArranque() as { workspace?: { auto_login?: unknown } } | null;
  if (arranque?.workspace?.auto_login !== true) return null;
  try {
    const ahora = await invocar_comando<{ workspace?: { auto_login?: unknown } } | null>("get_config");
    return ahora?.workspace?.auto_login === true ? "noRecordada" : "rechazada";
  } catch {
    return null;
  }
}

/** Signs out; `motivo` says why when the user did not ask. */
async function salir(motivo: MotivoSalida | null) {
  const { authed, username, ultimoUsuario } = useAuthStore.getState();
  if (!authed) return;
  generacion++;
  nuevoInicio(null);
  if (motivo) console.warn("[Kav] la sesión ha caducado: vuelve a iniciar sesión");
  reiniciarRegistroPorUsuario(true);
  useAuthStore.setState({ ...SIN_SESION, loading: true, motivoSalida: motivo, ultimoUsuario: username ?? ultimoUsuario });
  try {
    await invocar_comando("logout");
  } catch {
    /* the page is signed out whatever the server says */
  }
  useAuthStore.setState({ loading: false });
}

export const useAuthStore = create<EstadoAuth>((set, get) => ({
  ...SIN_SESION,
  soloEstaSesion: false,
  loading: false,
  error: null,
  errorKind: null,
  groups: [],
  activeGroupId: null,
  groupsLoaded: false,
  motivoSalida: null,
  ultimoUsuario: null,

  async login(username, password, remember) {
    if (get().loading) return false;
    generacion++;
    nuevoInicio(null);
    set({ loading: true, error: null, errorKind: null, motivoSalida: null });
    try {
      const r = await invocar_comando<RespuestaLogin>("login", { username, password, remember });
      nuevoInicio(r?.expires_at);
      reiniciarRegistroPorUsuario(true);
      set({
        authed: true,
        username: r?.username ?? username,
        gatewayKeyObtained: r?.gateway_key_obtained ?? null,
        soloEstaSesion: r?.solo_esta_sesion === true,
        loading: false,
      });
      return true;
    } catch (e) {
      const err = normalizarError(e);
      set({
        loading: false,
        errorKind: err.kind,
        error:
          textoDeUbicacion(err.message) ??
          // A refused password comes back as the transport's English "authentication required";
          // the user is told in their language what to check instead.
          (err.kind === "unauthorized" ? i18n.t("auth:toasts.signInFailedFallback") : null) ??
          (err.message || i18n.t("common:errors.loginFailed")),
      });
      return false;
    }
  },

  async loginVantorel(remember) {
    if (get().loading) return false;
    generacion++;
    nuevoInicio(null);
    set({ loading: true, error: null, errorKind: null, motivoSalida: null });
    try {
      const r = await invocar_comando<RespuestaLogin>("login_vantorel", {
        remember,
        textos: {
          titulo: i18n.t("auth:vantorel.vueltaTitulo"),
          cuerpo: i18n.t("auth:vantorel.vueltaCuerpo"),
          error: i18n.t("auth:vantorel.vueltaError"),
        },
      });
      nuevoInicio(r?.expires_at);
      reiniciarRegistroPorUsuario(true);
      set({ authed: true, username: r?.username ?? null, gatewayKeyObtained: r?.gateway_key_obtained ?? null, loading: false });
      return true;
    } catch (e) {
      const err = normalizarError(e);
      const porTipo = TEXTO_PANEL_POR_TIPO[err.kind];
      set({
        loading: false,
        errorKind: err.kind,
        error:
          textoDeUbicacion(err.message) ??
          (porTipo ? i18n.t(porTipo) : null) ??
          (err.message || i18n.t("common:errors.loginFailed")),
      });
      return false;
    }
  },

  logout() {
    return salir(null);
  },

  sesionCaducada() {
    return salir(motivoDeRechazo());
  },

  notarAgenteAusente() {
    if (get().authed) agenteAusente = true;
  },

  async check() {
    let s: SessionInfo | null = null;
    try {
      s = await invocar_comando<SessionInfo | null>("current_session");
    } catch {
      s = null;
    }
    const antes = get();
    if (s && typeof s === "object" && s.username) {
      if (!antes.authed || antes.username !== s.username) {
        reiniciarRegistroPorUsuario(false);
        nuevoInicio(s.expires_at);
      }
      set({ authed: true, username: s.username, gatewayKeyObtained: s.gateway_key_obtained ?? null });
    } else {
      reiniciarRegistroPorUsuario(antes.authed);
      if (antes.authed) {
        set({ ...SIN_SESION, ...perdida(antes) });
        return;
      }
      const vista = generacion;
      const motivo = await motivoSinRestaurar();
      // A sign-in begun meanwhile has its own story.
      if (generacion !== vista || get().authed) return;
      set({ ...SIN_SESION, ...(motivo ? { motivoSalida: motivo } : {}) });
    }
  },

  async checkLive() {
    if (get().loading) return;
    const vista = generacion;
    let vivo: boolean;
    try {
      vivo = !!(await invocar_comando<boolean>("is_authenticated"));
    } catch {
      return;
    }
    if (get().loading || generacion !== vista) return;
    if (vivo) {
      set({ authed: true });
    } else {
      const antes = get();
      reiniciarRegistroPorUsuario(antes.authed);
      set({ ...SIN_SESION, ...(antes.authed ? perdida(antes) : {}) });
    }
  },

  async loadGroups() {
    try {
      const r = await invocar_comando<EndpointGroupsState>("list_endpoint_groups");
      set({ groups: r?.groups ?? [], activeGroupId: r?.active_group_id ?? null, groupsLoaded: true });
    } catch {
      set({ groupsLoaded: true });
    }
  },

  async saveGroup(group) {
    try {
      const r = await invocar_comando<EndpointGroup>("save_endpoint_group", { group });
      await get().loadGroups();
      return r;
    } catch (e) {
      const err = normalizarError(e);
      set({ error: err.message || i18n.t("common:errors.saveConfigFailed") });
      return null;
    }
  },

  async deleteGroup(id) {
    await invocar_comando("delete_endpoint_group", { id });
    await get().loadGroups();
  },

  async setActiveGroup(id) {
    await invocar_comando("set_active_endpoint_group", { id });
    set({ activeGroupId: id });
  },

  exportGroups() {
    return invocar_comando<EndpointGroupsState>("export_endpoint_groups");
  },

  async importGroups(data, replace) {
    const r = await invocar_comando<EndpointGroupsState>("import_endpoint_groups", { data, replace });
    set({ groups: r?.groups ?? [], activeGroupId: r?.active_group_id ?? null });
    return r;
  },
}));
