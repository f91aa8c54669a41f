// A stand-in for the native side's bridge, installed before the page's own scripts run.
// It answers commands from a script, records every call and can emit native events.
import type { Page } from "@playwright/test";

/**
 * How the fake answers one command:
 *   {ok: value}        resolves with value
 *   {error: value}     rejects with value ({kind, message} or a bare string)
 *   {js: "body"}       runs `body` as a function of (args, estado, fake); its return value
 *                      resolves, what it throws rejects; `estado` is shared by all commands
 *   {secuencia: [...]} answers each call with the next entry, repeating the last one
 *   {retrasoMs: n, ...} any of the above, n milliseconds later
 *   {pendiente: true}  never answers
 */
export type Respuesta =
  | { ok: unknown; retrasoMs?: number }
  | { error: unknown; retrasoMs?: number }
  | { js: string; retrasoMs?: number }
  | { secuencia: Respuesta[] }
  | { pendiente: true };

export type Guion = Record<string, Respuesta>;

export interface Llamada {
  comando: string;
  args: Record<string, unknown> | undefined;
}

export function configPorDefecto(): Record<string, any> {
  return {
    gateway: {
      groups: [
        {
          id: "vantorel",
          name: "VantoREL",
          builtin: true,
          dashboard: { host: "127.0.0.1", port: 9119, standard_port: false },
          gateway: { host: "127.0.0.1", port: 8642, standard_port: false },
        },
      ],
      active_group_id: "vantorel",
      timeout_ms: 30000,
      mock_mode: false,
      ostrel_home: null,
    },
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
      start_with_system_applied: true,
    },
    runtime: { auto_launch: true, ostrel_binary: null },
    tts: { enabled: true, voice: "es-ES-AlvaroNeural", rate: "+0%", pitch: "+0Hz", auto_play: false },
    avatar_widget: { enabled: false, size: "normal" },
    selected_profile_id: null,
    known_local_session_ids: [],
    carpetas_de_trabajo: [],
  };
}

/** A first start against an agent with one user "ana" / "secreta". */
export function guionBase(): Guion {
  return {
    get_config: { js: "return JSON.parse(JSON.stringify(estado.config));" },
    update_config: {
      js: `const c = args.config;
           for (const k of ["onboarding_visto", "configuracion_inicial_vista"]) c.ui[k] = estado.config.ui[k];
           estado.config = c; return JSON.parse(JSON.stringify(c));`,
    },
    marcar_onboarding_visto: { js: "estado.config.ui.onboarding_visto = true; return null;" },
    marcar_configuracion_inicial_vista: { js: "estado.config.ui.configuracion_inicial_vista = true; return null;" },
    current_session: {
      js: "return estado.usuario ? {username: estado.usuario, issued_at: 0, expires_at: 0, gateway_key_obtained: true} : null;",
    },
    is_authenticated: { js: "return !!estado.usuario;" },
    list_endpoint_groups: {
      js: "return {groups: estado.config.gateway.groups, active_group_id: estado.config.gateway.active_group_id};",
    },
    set_active_endpoint_group: { js: "estado.config.gateway.active_group_id = args.id; return null;" },
    login: {
      js: `if (args.username === "ana" && args.password === "secreta") {
             estado.usuario = "ana"; estado.config.workspace.username = "ana";
             return {username: "ana", gateway_key_obtained: true};
           }
           throw {kind: "unauthorized", message: "authentication required"};`,
    },
    logout: { js: "estado.usuario = null; return null;" },
    get_personalizacion: { ok: { disponible: false, datos: null } },
    leer_yo: { ok: { nombre: "Ana", usuario: "ana", rol: "owner" } },
    window_backdrop_kind: { ok: "none" },
    window_set_backdrop: { ok: null },
  };
}

function instalar(entrada: { guion: Guion; config: unknown; usuario: string | null; arranque?: string | null }) {
  const { guion, config, usuario, arranque } = entrada;
  const oyentes = new Map<string, Set<(p: unknown) => void>>();
  const cursores = new Map<string, number>();
  const fake = {
    guion,
    llamadas: [] as { comando: string; args: unknown }[],
    estado: { config, usuario } as Record<string, unknown>,
    emit(nombre: string, payload: unknown) {
      for (const cb of [...(oyentes.get(nombre) ?? [])]) cb(payload ?? null);
    },
    responder(comando: string, r: unknown) {
      guion[comando] = r as Respuesta;
      cursores.delete(comando);
    },
    oyentes: (nombre: string) => oyentes.get(nombre)?.size ?? 0,
  };

  const resolver = (comando: string, r: any, args: unknown): Promise<unknown> => {
    if (r.secuencia) {
      const i = cursores.get(comando) ?? 0;
      cursores.set(comando, i + 1);
      return resolver(comando, r.secuencia[Math.min(i, r.secuencia.length - 1)], args);
    }
    if (r.pendiente) return new Promise(() => {});
    const calcular = () => {
      if ("ok" in r) return Promise.resolve(JSON.parse(JSON.stringify(r.ok ?? null)));
      if ("error" in r) return Promise.reject(r.error);
      try {
        return Promise.resolve(new Function("args", "estado", "fake", r.js)(args ?? {}, fake.estado, fake));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    return r.retrasoMs ? new Promise((ok) => setTimeout(ok, r.retrasoMs)).then(calcular) : calcular();
  };

  (window as any).__KAV_FAKE__ = fake;
  (window as any).__KAV_IPC__ = {
    platform: "linux",
    ...(arranque === undefined ? {} : { arranque }),
    invoke(comando: string, args?: Record<string, unknown>) {
      fake.llamadas.push({ comando, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      const r = guion[comando];
      if (!r) return Promise.reject(`command ${comando} not found`);
      return resolver(comando, r, args);
    },
    listen(nombre: string, cb: (p: unknown) => void) {
      if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
      oyentes.get(nombre)!.add(cb);
      return () => oyentes.get(nombre)?.delete(cb);
    },
  };
}

export interface OpcionesPuente {
  guion?: Guion;
  config?: Record<string, any>;
  /** Signed in from the start as this user. */
  usuario?: string | null;
  /** The start values the native bridge brings (the configuration's JSON text); none by default. */
  arranque?: string | null;
}

export async function instalarPuenteFalso(page: Page, o: OpcionesPuente = {}) {
  await page.addInitScript(instalar, {
    guion: { ...guionBase(), ...(o.guion ?? {}) },
    config: o.config ?? configPorDefecto(),
    usuario: o.usuario ?? null,
    arranque: o.arranque,
  });
}

export async function llamadas(page: Page, comando?: string): Promise<Llamada[]> {
  const todas = (await page.evaluate(() => (window as any).__KAV_FAKE__.llamadas)) as Llamada[];
  return comando ? todas.filter((l) => l.comando === comando) : todas;
}

export async function emitir(page: Page, nombre: string, payload?: unknown) {
  await page.evaluate(([n, p]) => (window as any).__KAV_FAKE__.emit(n, p), [nombre, payload ?? null] as const);
}

export async function responder(page: Page, comando: string, r: Respuesta) {
  await page.evaluate(([c, x]) => (window as any).__KAV_FAKE__.responder(c, x), [comando, r] as const);
}

/** A configuration that has already seen the tour and the first-use wizard. */
export function configVista(cambios: (c: Record<string, any>) => void = () => {}) {
  const c = configPorDefecto();
  c.ui.onboarding_visto = true;
  c.ui.configuracion_inicial_vista = true;
  cambios(c);
  return c;
}
