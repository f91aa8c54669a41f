// The connections editor's rules: the new-connection template, the port field, the row
// text, and moving connections between computers as a JSON file.
import { archivos, dialogo } from "../../../platform/ipc/facilities";
import type { EndpointConfig, EndpointGroup, EndpointGroupsState } from "../../../platform/stores/configTypes";

export const PUERTO_DASHBOARD = 9119;
export const PUERTO_GATEWAY = 8642;
export const NOMBRE_EXPORTACION = "kav-conexiones.json";
const FILTRO_JSON = [{ name: "JSON", extensions: ["json"] }];

export function plantillaConexion(): EndpointGroup {
  return {
    id: "",
    name: "",
    dashboard: { host: "", standard_port: false, port: PUERTO_DASHBOARD },
    gateway: { host: "", standard_port: false, port: PUERTO_GATEWAY },
    builtin: false,
  };
}

/** What the port field stores: the typed number from 1 to 65535, else the default. */
export function puertoEscrito(texto: string, defecto: number): number {
  const n = Number(texto.trim());
  return texto.trim() !== "" && Number.isInteger(n) && n >= 1 && n <= 65535 ? n : defecto;
}

export const puertoMostrado = (e: EndpointConfig, defecto: number) => (e.port ? e.port : defecto);

export const direccionDe = (e: EndpointConfig) => (e.standard_port ? e.host : `${e.host}:${e.port ?? ""}`);
export const lineaDeGrupo = (g: EndpointGroup) => `${direccionDe(g.dashboard)} · ${direccionDe(g.gateway)}`;

export type Resultado = "hecho" | "cancelado";

/** Export: the save dialog, then the file indented by two spaces. Failures propagate. */
export async function exportarConexiones(
  exportar: () => Promise<EndpointGroupsState>,
  titulo?: string,
): Promise<Resultado> {
  const datos = await exportar();
  const ruta = await dialogo.guardar({ defaultPath: NOMBRE_EXPORTACION, filters: FILTRO_JSON, title: titulo });
  if (!ruta) return "cancelado";
  await archivos.escribirTexto(ruta, JSON.stringify(datos, null, 2));
  return "hecho";
}

export class ArchivoNoValido extends Error {}

/**
 * Import: the open dialog, the file read and parsed (refused before anything is sent when
 * it is not JSON), then `preguntarReemplazo` when connections already exist.
 */
export async function importarConexiones(
  hayConexiones: boolean,
  preguntarReemplazo: () => Promise<boolean>,
  importar: (datos: EndpointGroupsState, reemplazar: boolean) => Promise<unknown>,
  titulo?: string,
): Promise<Resultado> {
  const elegido = await dialogo.abrir({ multiple: false, filters: FILTRO_JSON, title: titulo });
  const ruta = Array.isArray(elegido) ? elegido[0] : elegido;
  if (!ruta) return "cancelado";
  const texto = await archivos.leerTexto(ruta);
  let datos: EndpointGroupsState;
  try {
    datos = JSON.parse(texto);
  } catch {
    throw new ArchivoNoValido();
  }
  const reemplazar = hayConexiones ? await preguntarReemplazo() : true;
  await importar(datos, reemplazar);
  return "hecho";
}
