import { create } from "zustand";
import { applyLanguage, normalizeLanguage } from "../i18n";
import i18n from "../i18n";
import { alCompletarComando, escuchar, invocar_comando, normalizarError } from "../ipc/client";
import { configuracionDeArranque } from "../ipc/bridge";
import { avisarFalloDeGuardado } from "../diskFull";
import { configPorDefecto, type AppConfig } from "./configTypes";

export type { AppConfig } from "./configTypes";

interface EstadoConfig {
  config: AppConfig;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  load(): Promise<void>;
  save(config: AppConfig): Promise<boolean>;
  setTheme(theme: string): Promise<boolean>;
  setThemeId(id: string | null): Promise<boolean>;
  setAvatarWidgetSize(size: string): Promise<boolean>;
  setLocale(codigo: string): Promise<boolean>;
  setAvatarWidgetEnabled(enabled: boolean): Promise<void>;
  /** Changes one part of the copy at once, without saving (the shell's "seen" marks). */
  marcarLocal(cambio: (c: AppConfig) => AppConfig): void;
}

/**
 * Fields that only native commands change. The page never edits them through `update_config`,
 * so a save always sends the copy the native side last told us about, never a stale one.
 */
function camposNativos(desde: AppConfig, hacia: AppConfig): AppConfig {
  return {
    ...hacia,
    gateway: { ...hacia.gateway, groups: desde.gateway.groups, active_group_id: desde.gateway.active_group_id },
    selected_profile_id: desde.selected_profile_id,
    avatar_widget: { ...hacia.avatar_widget, enabled: desde.avatar_widget.enabled },
    carpetas_de_trabajo: desde.carpetas_de_trabajo,
    known_local_session_ids: desde.known_local_session_ids,
    workspace: { ...desde.workspace },
    ui: {
      ...hacia.ui,
      onboarding_visto: desde.ui.onboarding_visto || hacia.ui.onboarding_visto,
      configuracion_inicial_vista: desde.ui.configuracion_inicial_vista || hacia.ui.configuracion_inicial_vista,
      novedades_vistas_hasta: hacia.ui.novedades_vistas_hasta || desde.ui.novedades_vistas_hasta,
    },
  };
}

/** Commands that change the stored configuration behind the page's back. */
export const COMANDOS_QUE_CAMBIAN_CONFIG = new Set([
  "save_endpoint_group",
  "delete_endpoint_group",
  "set_active_endpoint_group",
  "import_endpoint_groups",
  "select_profile",
  "create_profile",
  "delete_profile",
  "agregar_carpeta_de_trabajo",
  "quitar_carpeta_de_trabajo",
  "login",
  "logout",
]);

let sincronizando: Promise<void> | null = null;
let ultimoFallo: unknown = null;

/** The failure of the last refused save, for a caller that tells it in its own words. */
export function falloAlGuardar(): unknown {
  return ultimoFallo;
}

/**
 * The one-tap changes (theme, language, size) have no screen of their own to report a refused
 * save: the change stays on screen for this session and the failure is told here.
 */
async function guardarAvisando(get: () => EstadoConfig, copia: AppConfig): Promise<boolean> {
  const ok = await get().save(copia);
  if (!ok) avisarFalloDeGuardado(ultimoFallo, { variant: "error", title: i18n.t("common:errors.saveConfigFailed") });
  return ok;
}

function completarConDefectos(c: Partial<AppConfig> | null | undefined): AppConfig {
  const d = configPorDefecto();
  if (!c || typeof c !== "object") return d;
  return {
    ...d,
    ...c,
    gateway: { ...d.gateway, ...(c.gateway ?? {}) },
    workspace: { ...d.workspace, ...(c.workspace ?? {}) },
    ui: { ...d.ui, ...(c.ui ?? {}) },
    runtime: { ...d.runtime, ...(c.runtime ?? {}) },
    tts: { ...d.tts, ...(c.tts ?? {}) },
    avatar_widget: { ...d.avatar_widget, ...(c.avatar_widget ?? {}) },
  };
}

export const useConfigStore = create<EstadoConfig>((set, get) => ({
  config: configPorDefecto(),
  loaded: false,
  loading: false,
  error: null,

  async load() {
    // The configuration the bridge brought lets the first screen start at once; the
    // answer of `get_config` still replaces it.
    const deArranque = get().loaded ? null : configuracionDeArranque();
    if (deArranque) {
      const c = completarConDefectos(deArranque as Partial<AppConfig>);
      applyLanguage(c.ui.locale);
      set({ config: c, loaded: true });
    }
    set({ loading: true, error: null });
    try {
      const c = completarConDefectos(await invocar_comando<AppConfig>("get_config"));
      applyLanguage(c.ui.locale);
      set({ config: c, loaded: true, loading: false });
    } catch (e) {
      const err = normalizarError(e);
      set({ loaded: true, loading: false, error: err.message || i18n.t("common:errors.loadConfigFailed") });
    }
  },

  async save(config) {
    set({ loading: true, error: null });
    if (sincronizando) await sincronizando;
    const enviar = camposNativos(get().config, config);
    try {
      const c = completarConDefectos(await invocar_comando<AppConfig>("update_config", { config: enviar }));
      applyLanguage(c.ui.locale);
      set({ config: c, loading: false });
      return true;
    } catch (e) {
      ultimoFallo = e;
      const err = normalizarError(e);
      set({ loading: false, error: err.message || i18n.t("common:errors.saveConfigFailed") });
      return false;
    }
  },

  setTheme(theme) {
    const c = get().config;
    const copia = { ...c, ui: { ...c.ui, theme } };
    set({ config: copia });
    return guardarAvisando(get, copia);
  },

  setThemeId(id) {
    const c = get().config;
    const copia = { ...c, ui: { ...c.ui, theme_id: id } };
    set({ config: copia });
    return guardarAvisando(get, copia);
  },

  setAvatarWidgetSize(size) {
    const c = get().config;
    const copia = { ...c, avatar_widget: { ...c.avatar_widget, size } };
    set({ config: copia });
    return guardarAvisando(get, copia);
  },

  setLocale(codigo) {
    const idioma = normalizeLanguage(codigo);
    applyLanguage(idioma);
    const c = get().config;
    const copia = { ...c, ui: { ...c.ui, locale: idioma } };
    set({ config: copia });
    return guardarAvisando(get, copia);
  },

  async setAvatarWidgetEnabled(enabled) {
    try {
      const c = completarConDefectos(await invocar_comando<AppConfig>("set_avatar_widget_enabled", { enabled }));
      set({ config: c });
    } catch (e) {
      const err = normalizarError(e);
      set({ error: err.message || i18n.t("common:errors.saveConfigFailed") });
    }
  },

  marcarLocal(cambio) {
    set({ config: cambio(get().config) });
  },
}));

/** Takes the native-owned fields from the stored configuration into the page's copy. */
export function sincronizarCamposNativos(): Promise<void> {
  const ahora = (async () => {
    try {
      const nativa = completarConDefectos(await invocar_comando<AppConfig>("get_config"));
      const { config } = useConfigStore.getState();
      useConfigStore.setState({ config: camposNativos(nativa, config) });
    } catch (e) {
      console.warn("[Kav] no se pudo releer la configuración:", e);
    }
  })();
  const anterior = sincronizando;
  const esta: Promise<void> = (anterior ? anterior.then(() => ahora) : ahora).finally(() => {
    if (sincronizando === esta) sincronizando = null;
  });
  sincronizando = esta;
  return esta;
}

alCompletarComando((comando) => {
  if (COMANDOS_QUE_CAMBIAN_CONFIG.has(comando)) void sincronizarCamposNativos();
});

/**
 * The tray turns the floating avatar on and off behind the page's back and says so; the page's
 * copy then takes the stored value, so the settings' switch shows what the tray did.
 */
export function escucharAvatarDeLaBandeja(): () => void {
  let dejar: (() => void) | null = null;
  let vivo = true;
  escuchar("avatar-widget:enabled", () => void sincronizarCamposNativos())
    .then((u) => (vivo ? (dejar = u) : u()))
    .catch(() => {});
  return () => {
    vivo = false;
    dejar?.();
  };
}
