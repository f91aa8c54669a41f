export interface EndpointConfig {
  host: string;
  port: number | null;
  standard_port: boolean;
}

export interface EndpointGroup {
  id: string;
  name: string;
  dashboard: EndpointConfig;
  gateway: EndpointConfig;
  builtin: boolean;
}

export interface EndpointGroupsState {
  groups: EndpointGroup[];
  active_group_id: string | null;
}

export interface CarpetaDeTrabajo {
  id: string;
  ruta: string;
  nombre: string;
}

export interface AppConfig {
  gateway: {
    groups: EndpointGroup[];
    active_group_id: string | null;
    timeout_ms: number;
    mock_mode: boolean;
    ostrel_home: string | null;
    [k: string]: unknown;
  };
  workspace: { username: string; auto_login: boolean; [k: string]: unknown };
  ui: {
    theme: string;
    theme_id: string | null;
    locale: string;
    density: string;
    densidad_elegida: boolean;
    default_view: string;
    avatar: string | null;
    accent_color: string | null;
    background_logo: string | null;
    atajo_global: string;
    onboarding_visto: boolean;
    configuracion_inicial_vista: boolean;
    novedades_vistas_hasta: string;
    [k: string]: unknown;
  };
  runtime: { auto_launch: boolean; ostrel_binary: string | null; [k: string]: unknown };
  tts: { enabled: boolean; voice: string; rate: string; pitch: string; auto_play: boolean; [k: string]: unknown };
  avatar_widget: { enabled: boolean; size: string; [k: string]: unknown };
  selected_profile_id: string | null;
  known_local_session_ids?: string[];
  carpetas_de_trabajo?: CarpetaDeTrabajo[];
  [k: string]: unknown;
}

export function configPorDefecto(): AppConfig {
  return {
    gateway: { groups: [], active_group_id: null, timeout_ms: 30000, mock_mode: false, ostrel_home: null },
    workspace: { username: "admin", auto_login: false },
    ui: {
      theme: "dark",
      theme_id: null,
      locale: "es",
      density: "compact",
      densidad_elegida: false,
      default_view: "/chat",
      avatar: null,
      accent_color: null,
      background_logo: null,
      atajo_global: "CommandOrControl+Shift+Space",
      onboarding_visto: false,
      configuracion_inicial_vista: false,
      novedades_vistas_hasta: "",
    },
    runtime: { auto_launch: true, ostrel_binary: null },
    tts: { enabled: true, voice: "es-ES-AlvaroNeural", rate: "+0%", pitch: "+0Hz", auto_play: false },
    avatar_widget: { enabled: false, size: "normal" },
    selected_profile_id: null,
  };
}
