// Desktop facilities the page calls directly. Names are described in ./bridge.ts.
import { puente } from "./bridge";

const llamar = <T>(nombre: string, args?: Record<string, unknown>) =>
  (args === undefined ? puente().invoke(nombre) : puente().invoke(nombre, args)) as Promise<T>;

export const app = {
  version: () => llamar<string>("app:version"),
};

export const proceso = {
  reiniciar: () => llamar<void>("process:restart"),
};

export const opener = {
  abrirUrl: (url: string, con?: string) => llamar<void>("opener:open_url", con ? { url, with: con } : { url }),
  mostrarEnCarpeta: (rutas: string | string[]) =>
    llamar<void>("opener:reveal_item_in_dir", { paths: Array.isArray(rutas) ? rutas : [rutas] }),
};

export const shell = {
  abrir: (ruta: string) => llamar<void>("shell:open", { path: ruta }),
};

/** Files a chooser offers: by extension (any letter case) or type ("image/*"). One without a name is the chooser's only filter, with no list to switch. */
export interface FiltroDialogo {
  name?: string;
  extensions?: string[];
  mimeTypes?: string[];
}

export const dialogo = {
  abrir: (o: { multiple?: boolean; directory?: boolean; filters?: FiltroDialogo[]; title?: string } = {}) =>
    llamar<string | string[] | null>("dialog:open", o),
  guardar: (o: { defaultPath?: string; filters?: FiltroDialogo[]; title?: string } = {}) =>
    llamar<string | null>("dialog:save", o),
  mensaje: (o: { message: string; title?: string; kind?: "info" | "warning" | "error"; buttons?: string[] }) =>
    llamar<string>("dialog:message", o),
};

export const archivos = {
  leer: (ruta: string) => llamar<string>("fs:read_file", { path: ruta }),
  leerTexto: (ruta: string) => llamar<string>("fs:read_text_file", { path: ruta }),
  escribirTexto: (ruta: string, contenido: string) =>
    llamar<void>("fs:write_text_file", { path: ruta, contents: contenido }),
};

export const inicioConElSistema = {
  activado: () => llamar<boolean>("autostart:is_enabled"),
  activar: () => llamar<void>("autostart:enable"),
  desactivar: () => llamar<void>("autostart:disable"),
};

export const ventana = {
  posicionInterior: () => llamar<{ x: number; y: number }>("window:inner_position"),
  factorDeEscala: () => llamar<number>("window:scale_factor"),
  posicionDelCursor: () => llamar<{ x: number; y: number }>("window:cursor_position"),
};

export const actualizador = {
  comprobar: () => llamar<{ version: string; notes?: string; date?: string } | null>("updater:check"),
  descargarEInstalar: () => llamar<void>("updater:download_and_install"),
};
