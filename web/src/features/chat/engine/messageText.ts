// Pure text treatment of stored and live messages, shared by the run state and the message list.
import i18n from "../../../platform/i18n";
import { technical_reply } from "../../../platform/errors";

const APERTURA = "<memory-context>";
const CIERRE = "</memory-context>";
const NOTA_DE_MEMORIA = "[System note: The following is recalled memory context, NOT new user input.";

/** For each index of the text, whether it lies inside a code fence or a backtick span. */
function zonasDeCodigo(texto: string): (i: number) => boolean {
  const dentro: [number, number][] = [];
  let valla: string | null = null;
  let inicioValla = 0;
  let enLinea = false;
  let inicioLinea = 0;
  for (let i = 0; i < texto.length; ) {
    const tres = texto.slice(i, i + 3);
    if (!enLinea && (tres === "```" || tres === "~~~")) {
      if (valla === null) {
        valla = tres;
        inicioValla = i;
      } else if (valla === tres) {
        dentro.push([inicioValla, i + 3]);
        valla = null;
      }
      i += 3;
      continue;
    }
    if (valla === null && texto[i] === "`") {
      if (!enLinea) {
        enLinea = true;
        inicioLinea = i;
      } else {
        dentro.push([inicioLinea, i + 1]);
        enLinea = false;
      }
    }
    i++;
  }
  if (valla !== null) dentro.push([inicioValla, texto.length]);
  return (i) => dentro.some(([a, b]) => i >= a && i < b);
}

/** Removes the memory the agent recalled into a turn; memory blocks inside code are the user's text. */
export function stripMemoryContext(texto: string): string {
  const bajo = texto.toLowerCase();
  if (!bajo.includes(APERTURA)) return texto;
  const enCodigo = zonasDeCodigo(texto);
  let salida = "";
  let desde = 0;
  let quitado = false;
  for (let i = bajo.indexOf(APERTURA); i >= 0; i = bajo.indexOf(APERTURA, desde)) {
    const cierre = bajo.indexOf(CIERRE, i + APERTURA.length);
    const fin = cierre < 0 ? texto.length : cierre + CIERRE.length;
    const contenido = texto.slice(i + APERTURA.length, cierre < 0 ? texto.length : cierre);
    if (!enCodigo(i) && contenido.replace(/^\s+/, "").startsWith(NOTA_DE_MEMORIA)) {
      salida += texto.slice(desde, i);
      quitado = true;
    } else {
      salida += texto.slice(desde, fin);
    }
    desde = fin;
    if (desde >= texto.length) break;
  }
  salida += texto.slice(desde);
  return quitado ? salida.replace(/\n{3,}/g, "\n\n").trim() : texto;
}

export interface ArchivoAdjuntoMensaje {
  name: string;
  path: string;
}

const MARCADOR =
  /\[(Imagen adjunta|Archivo adjunto|Nota de voz \/ Audio adjunto|Nota de voz|Audio adjunto):\s*"([^"]*)"(?:\s*\(disponible en ([^)]*)\)|\s*\(no se pudo guardar en el servidor[^)]*\))?\]/g;
const ETIQUETA = /\[(Imagen adjunta|Archivo adjunto|Nota de voz \/ Audio adjunto|Nota de voz|Audio adjunto):/;
const PETICION_POR_DEFECTO = /^\s*por favor, (escucha la nota de voz adjunta|analiza la imagen adjunta|revisa el archivo adjunto)[.\s]*$/i;
const AUDIO = /\.(mp3|wav|ogg|oga|m4a|aac|flac|opus|weba|webm)$/i;

/** The files a user message carries (as the send writes them) and its text without them. */
export function parseUserAttachments(texto: string) {
  const attachedFiles: ArchivoAdjuntoMensaje[] = [];
  const conEtiqueta = ETIQUETA.test(texto);
  let resto = texto.replace(MARCADOR, (_m, _etiqueta, nombre: string, ruta?: string) => {
    attachedFiles.push({ name: nombre, path: ruta ?? "" });
    return "";
  });
  const lineas = resto.split("\n").filter((linea) => {
    const l = linea.trim();
    if (l.startsWith("📎") || l.startsWith("🎙️")) {
      const sin = l.replace(/^(📎|🎙️)\s*/u, "");
      const m = /^(.*?) \(disponible en (.*)\)$/.exec(sin);
      attachedFiles.push(m ? { name: m[1], path: m[2] } : { name: sin, path: "" });
      return false;
    }
    return true;
  });
  const hayArchivos = attachedFiles.length > 0 || conEtiqueta;
  resto = lineas
    .filter((l) => !l.includes("data:image/") && !(hayArchivos && PETICION_POR_DEFECTO.test(l)))
    .join("\n");
  const cleanedText = resto.replace(/\n{3,}/g, "\n\n").trim();
  const rawOrClean =
    cleanedText ||
    (attachedFiles.length > 0
      ? attachedFiles.map((f) => (AUDIO.test(f.name) ? "🎙️ " : "📎 ") + f.name).join("\n")
      : texto);
  return { attachedFiles, cleanedText, rawOrClean };
}

/** Equal keys mean the same user message, whether shown locally or stored by the server. */
export function userMessageKey(texto: string): string {
  const { cleanedText, attachedFiles } = parseUserAttachments(stripMemoryContext(texto));
  return JSON.stringify([cleanedText, attachedFiles.map((f) => f.name)]);
}

/** An assistant text as the user sees it: recalled memory removed, technical failures worded. */
export function limpiarRespuesta(texto: string): string {
  const t = stripMemoryContext(texto);
  const tecnica = technical_reply(t);
  return tecnica ? i18n.t(`chat:erroresTecnicos.${tecnica.kind}`, { codigo: tecnica.code }) : t;
}
