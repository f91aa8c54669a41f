// What kind of preview a file gets, decided from its name and the content type read.
import { EXT_AUDIO, fileNameOf, isOfficeBinary } from "../../conversations";
import { textoDeBase64 } from "../../../platform/base64";

export const LIMITE_HTML = 4194304;

export interface ContenidoArchivo {
  content_type?: string | null;
  base64: string;
}

export interface TipoPrevia {
  fileName: string;
  ext: string;
  isImage: boolean;
  isPdf: boolean;
  isDocx: boolean;
  isMarkdown: boolean;
  isHtml: boolean;
  isPlainText: boolean;
  isAudio: boolean;
  isFallbackBinary: boolean;
}

/** The last piece of the name after its last dot, the whole name without a dot, "txt" for an empty piece. */
export function extensionDePrevia(nombre: string): string {
  const piezas = nombre.split(".");
  return (piezas[piezas.length - 1] ?? "").toLowerCase() || "txt";
}

/** An HTML file is read with the document limit; anything else whole. */
export const limiteDeLectura = (ruta: string): number | undefined => (/\.html?$/i.test(ruta) ? LIMITE_HTML : undefined);

export function tipoDePrevia(ruta: string, contenido?: ContenidoArchivo | null): TipoPrevia {
  const fileName = fileNameOf(ruta);
  const ext = extensionDePrevia(fileName);
  const isAudio = EXT_AUDIO.has(ext);
  const isPdf = ext === "pdf";
  const isDocx = ext === "docx";
  const oficina = isOfficeBinary(ruta);
  return {
    fileName,
    ext,
    isImage: (contenido?.content_type ?? "").toLowerCase().startsWith("image/"),
    isPdf,
    isDocx,
    isMarkdown: ext === "md" || ext === "markdown",
    isHtml: ext === "html" || ext === "htm",
    isPlainText: ext === "txt" || ext === "log",
    isAudio,
    isFallbackBinary: (oficina || isAudio) && !isPdf && !isDocx && !isAudio,
  };
}

/** The text of a file that may be read as text; undecodable bytes give an empty text. */
export function textoDeArchivo(ruta: string, contenido: ContenidoArchivo | null | undefined): string | null {
  if (!contenido) return null;
  const tipo = tipoDePrevia(ruta, contenido);
  if (isOfficeBinary(ruta) || tipo.isAudio) return null;
  return textoDeBase64(contenido.base64, true) ?? "";
}

export type Vista =
  | "cargando"
  | "error"
  | "imagen"
  | "pdf"
  | "docx-fallo"
  | "docx-convirtiendo"
  | "docx"
  | "markdown"
  | "html"
  | "texto"
  | "audio"
  | "binario"
  | "codigo";

/** The renderer, first matching rule first. */
export function vistaDePrevia(
  tipo: TipoPrevia,
  estado: { cargando: boolean; error: boolean; docxHtml: string | null; docxError: boolean },
): Vista {
  if (estado.cargando) return "cargando";
  if (estado.error) return "error";
  if (tipo.isImage) return "imagen";
  if (tipo.isPdf) return "pdf";
  if (tipo.isDocx) return estado.docxError ? "docx-fallo" : estado.docxHtml === null ? "docx-convirtiendo" : "docx";
  if (tipo.isMarkdown) return "markdown";
  if (tipo.isHtml) return "html";
  if (tipo.isPlainText) return "texto";
  if (tipo.isAudio) return "audio";
  if (tipo.isFallbackBinary) return "binario";
  return "codigo";
}
