/**
 * The one doorway between the page and the native side.
 *
 * The native host installs `window.__KAV_IPC__` in an isolated script world of the
 * application windows' top frame only. Frames, agent documents and browser tabs never
 * see it. Everything the page does with the native side goes through this object:
 *
 *   invoke(name, args) -> Promise
 *     `name` is an IPC command name ("get_config", "login", ...) or a desktop facility
 *     call named "<facility>:<operation>" (list below). `args` is a JSON object with
 *     camelCase keys, or undefined when the command takes none.
 *     Resolves with the command's JSON result.
 *     Rejects with the command's error value: a {kind, message} object for the program's
 *     own commands, or a plain string for the commands that fail with a bare text
 *     (window commands, `window_set_backdrop`, `configure_workspace_tray`) and for
 *     failures of the bridge itself (unknown command, refused facility).
 *
 *   listen(name, callback, options?) -> unlisten | Promise<unlisten>
 *     Subscribes to a native event. `callback(payload)` receives the JSON payload the
 *     native side emitted (null when it sent none). `options.target` narrows the
 *     subscription to events sent to one window label; by default every event of that
 *     name reaching this window is delivered. Calling `unlisten()` ends the subscription;
 *     calling it twice is harmless.
 *
 *   platform?: string
 *     Optional OS name ("windows", "linux", "macos", ...). When it is missing the page
 *     derives it from the user agent.
 *
 *   arranque?: string | null
 *     The stored configuration as the native side read it before the window was made, as
 *     the JSON text `get_config` answers; missing or null when it had none. The first
 *     screen starts from it instead of waiting for `get_config`.
 *
 *   compuesta?: boolean
 *     false when the web view paints the page in software, without compositing layers;
 *     missing means composited, as a browser does.
 *
 * Desktop facility calls the page makes through `invoke` (arguments in parentheses):
 *   "app:version"                    ()                        -> "0.1.42"
 *   "process:restart"                ()
 *   "opener:open_url"                ({url, with?})
 *   "opener:reveal_item_in_dir"      ({paths})
 *   "shell:open"                     ({path})
 *   "dialog:open"                    ({multiple?, directory?, filters?, title?}) -> path | paths | null
 *                                     filters: [{name?, extensions?, mimeTypes?}]; extensions match in any
 *                                     letter case; a filter without a name is the only one, with no list
 *   "dialog:save"                    ({defaultPath?, filters?, title?})          -> path | null
 *   "dialog:message"                 ({message, title?, kind?, buttons?})        -> chosen button label
 *   "fs:read_file"                   ({path})                  -> base64 text
 *   "fs:read_text_file"              ({path})                  -> text
 *   "fs:write_text_file"             ({path, contents})
 *   "autostart:is_enabled" / "autostart:enable" / "autostart:disable"
 *   "window:inner_position"          ()                        -> {x, y} physical pixels
 *   "window:scale_factor"            ()                        -> number
 *   "window:cursor_position"         ()                        -> {x, y} physical pixels
 *   "updater:check"                  ()                        -> {version, notes?, date?} | null
 *   "updater:download_and_install"   ()   progress arrives as the event "updater:progreso"
 *                                         {evento: "inicio", longitud?} | {evento: "progreso", trozo}
 *                                         | {evento: "fin"}
 *   Drag and drop of files on the window arrives as the event "ventana:soltar-archivos"
 *   {tipo: "entrar" | "sobre" | "soltar" | "salir", rutas?: string[], posicion?: {x, y}}.
 */
export type Unlisten = () => void;

export interface KavIpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(
    name: string,
    callback: (payload: unknown) => void,
    options?: { target?: string },
  ): Unlisten | Promise<Unlisten>;
  platform?: string;
  arranque?: string | null;
  compuesta?: boolean;
}

declare global {
  interface Window {
    __KAV_IPC__?: KavIpcBridge;
  }
}

export function puente(): KavIpcBridge {
  const p = typeof window !== "undefined" ? window.__KAV_IPC__ : undefined;
  if (!p) throw new Error("IPC bridge not available");
  return p;
}

export function hayPuente(): boolean {
  return typeof window !== "undefined" && !!window.__KAV_IPC__;
}

/**
 * Whether the page is composited. A moving element on a layer of its own is then only moved;
 * painted in software, the engine repaints what lies around it instead, each time it moves.
 */
export function paginaCompuesta(): boolean {
  return typeof window === "undefined" || window.__KAV_IPC__?.compuesta !== false;
}

/** A configuration text larger than this is not one the native side wrote. */
const MAX_ARRANQUE = 1 << 20;
let arranqueLeido: { valor: Record<string, unknown> | null } | null = null;

/**
 * The configuration the bridge brought with it, once parsed: a plain object with a `ui`
 * object (whose language and tour mark, when present, have their types), or null when there is none or it cannot be read (the page then waits for
 * `get_config`, as without it).
 */
export function configuracionDeArranque(): Record<string, unknown> | null {
  if (arranqueLeido) return arranqueLeido.valor;
  let valor: Record<string, unknown> | null = null;
  try {
    const texto = typeof window !== "undefined" ? window.__KAV_IPC__?.arranque : undefined;
    if (typeof texto === "string" && texto.length <= MAX_ARRANQUE) {
      const v: unknown = JSON.parse(texto);
      const esObjeto = (x: unknown): x is Record<string, unknown> => typeof x === "object" && x !== null && !Array.isArray(x);
      const tipo = (x: unknown, t: string) => x === undefined || typeof x === t;
      if (esObjeto(v) && esObjeto(v.ui) && tipo(v.ui.locale, "string") && tipo(v.ui.onboarding_visto, "boolean")) valor = v;
    }
  } catch {
    valor = null;
  }
  arranqueLeido = { valor };
  return valor;
}
