// Deleting a conversation: with the files it owns after a preview when the server offers
// that cleanup, otherwise the conversation alone after a plainer confirmation.
import type { TFunction } from "i18next";
import { invocar_comando } from "../../../platform/ipc/client";
import type { PoliticaRetencion, ResultadoBorrado, VistaBorrado } from "./types";

export type Invocar = <T>(comando: string, args?: Record<string, unknown>) => Promise<T>;

/** File names listed in the confirmation; the rest are only counted. */
export const NOMBRES_EN_CONFIRMACION = 8;

/** The preview when the server can delete the conversation's files, else null. */
export async function prepareDeletion(id: string, invocar: Invocar = invocar_comando): Promise<VistaBorrado | null> {
  // A fresh reading: the cached one may be up to a minute old and belong to another server.
  // A policy that could not be read offers no cleanup: the conversation can still be deleted
  // alone, after the plainer confirmation, as with a server that has no such policy.
  let politica: PoliticaRetencion | null;
  try {
    politica = await invocar<PoliticaRetencion | null>("politica_retencion");
  } catch {
    return null;
  }
  if (!politica || politica.session_file_cleanup !== true) return null;
  return invocar<VistaBorrado>("preparar_borrado_conversacion", { id });
}

/** With a token, the conversation and its files; without one, the conversation alone (null). */
export async function deleteConversation(
  id: string,
  token: string | null,
  invocar: Invocar = invocar_comando,
): Promise<ResultadoBorrado | null> {
  if (token) return invocar<ResultadoBorrado>("borrar_conversacion_archivos", { id, token });
  await invocar<null>("delete_session", { id });
  return null;
}

/** The last path segment, with line breaks and tabs as blanks so each name keeps its line. */
export function nombreDeArchivo(ruta: string): string {
  const partes = ruta.split(/[/\\]/);
  const nombre = partes[partes.length - 1] || ruta;
  return nombre.replace(/[\r\n\t]/g, " ");
}

export function textoDeConfirmacion(t: TFunction, vista: VistaBorrado | null): string {
  if (!vista) return t("retencion.confirmarLegacy");
  const archivos = vista.files ?? [];
  let texto = t("retencion.confirmarBorrado", {
    count: archivos.length,
    shared: vista.preserved_shared,
    unknown: vista.preserved_unknown,
  });
  if (archivos.length > 0) {
    texto += "\n\n" + archivos.slice(0, NOMBRES_EN_CONFIRMACION).map((f) => nombreDeArchivo(f.path)).join("\n");
  }
  const otros = archivos.length - NOMBRES_EN_CONFIRMACION;
  if (otros > 0) texto += "\n" + t("retencion.otrosArchivos", { count: otros });
  return texto;
}

/** The number of files left behind when the cleanup was partial; null when there is nothing to report. */
export function archivosSinLimpiar(r: ResultadoBorrado | null): number | null {
  if (!r) return null;
  if (r.ok === false || (r.failed_files ?? []).length > 0) return (r.failed_files ?? []).length;
  return null;
}

export type Desenlace =
  | { tipo: "ignorado" }
  | { tipo: "cancelado" }
  | { tipo: "prepararFallido"; error: unknown }
  | { tipo: "borradoFallido"; error: unknown }
  | { tipo: "borrado"; resultado: ResultadoBorrado | null; sinLimpiar: number | null };

export interface PasosBorrado {
  invocar?: Invocar;
  /** Who is signed in and to which connection, read before and after the dialog. */
  identidad: () => string;
  /** Shows the warning dialog; true when OK was chosen. */
  confirmar: (mensaje: string) => Promise<boolean>;
  t: TFunction;
}

let ocupado = false;

/**
 * One deletion at a time: a request while another is prepared or running is ignored. A
 * change of user or connection while the dialog is open cancels it, since the token belongs
 * to the previous connection.
 */
export async function borrarConversacion(id: string, pasos: PasosBorrado): Promise<Desenlace> {
  if (ocupado) return { tipo: "ignorado" };
  ocupado = true;
  try {
    const invocar = pasos.invocar ?? invocar_comando;
    const antes = pasos.identidad();
    let vista: VistaBorrado | null;
    try {
      vista = await prepareDeletion(id, invocar);
      const confirmado = await pasos.confirmar(textoDeConfirmacion(pasos.t, vista));
      if (!confirmado) return { tipo: "cancelado" };
      if (pasos.identidad() !== antes) throw new Error("deletion_connection_changed");
    } catch (error) {
      return { tipo: "prepararFallido", error };
    }
    try {
      const resultado = await deleteConversation(id, vista?.token ?? null, invocar);
      if (resultado && resultado.session_deleted !== true) {
        return { tipo: "borradoFallido", error: new Error("session_not_deleted") };
      }
      return { tipo: "borrado", resultado, sinLimpiar: archivosSinLimpiar(resultado) };
    } catch (error) {
      return { tipo: "borradoFallido", error };
    }
  } finally {
    ocupado = false;
  }
}
