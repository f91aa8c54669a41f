// The pure parts of sending a turn: what reaches `send_message`, what the user's bubble shows,
// the client limits, and the notes workspace items the text cites.

export const MAX_TEXTO = 32000;
export const MAX_ARCHIVOS = 5;
export const MAX_BYTES = 20 * 1024 * 1024;
export const MAX_INDICACION = 8000;

/** An attachment waiting in the composer. */
export interface AdjuntoPendiente {
  id: string;
  name: string;
  /** MIME type, possibly empty. */
  type: string;
  size: number;
  /** File content in base64, when read. */
  base64?: string;
  /** A file of the desktop the native side holds open for this window (a dropped one, one of a
   * work folder): uploaded by this id, read from disk as it is sent, its bytes never in the page. */
  retenido?: string;
  /** A preview URL ("data:" or an object URL). */
  preview?: string;
}

/** An attachment as `send_message` receives it. */
export interface AdjuntoEnviado {
  name: string;
  mime_type: string;
  base64: string;
  data_url: string;
  path: string;
  /** A held file's id, whose content the native side writes in (`base64` and `data_url` empty). */
  adjunto?: string;
}

export interface NotaCitada {
  id: string;
  titulo: string;
  contenido: string;
  etiquetas: string[];
}
export interface TareaCitada {
  id: string;
  titulo: string;
  columna: string;
  prioridad: string;
  descripcion?: string;
  subtareas?: { titulo: string; hecha: boolean }[];
  comentarios?: { autor: string; contenido: string }[];
}
export interface CarpetaCitada {
  id: string;
  nombre: string;
  notas: NotaCitada[];
}

/** What the notes workspace offers to be cited; empty until the workspace is there. */
export interface FuenteDeCitas {
  notas(): NotaCitada[];
  tareas(): TareaCitada[];
  carpetas(): CarpetaCitada[];
}

export const SIN_CITAS: FuenteDeCitas = { notas: () => [], tareas: () => [], carpetas: () => [] };

export function unir(primero: string | undefined | null, segundo: string): string {
  return primero ? `${primero}\n\n${segundo}` : segundo;
}

const EXT_IMAGEN = /\.(png|jpe?g|webp|gif|svg|bmp)$/i;
const EXT_AUDIO = /\.(mp3|wav|ogg|m4a|aac|flac|webm)$/i;

export const esImagen = (a: { name: string; type: string }) => a.type.startsWith("image/") || EXT_IMAGEN.test(a.name);
export const esAudio = (a: { name: string; type: string }) => a.type.startsWith("audio/") || EXT_AUDIO.test(a.name);

export function peticionPorDefecto(adjuntos: AdjuntoPendiente[], promptAudio: string): string {
  if (adjuntos.some(esImagen)) return "Por favor, analiza la imagen adjunta.";
  if (adjuntos.some(esAudio)) return promptAudio;
  return "Por favor, revisa el archivo adjunto.";
}

export interface CitasEncontradas {
  notas: NotaCitada[];
  tareas: TareaCitada[];
  carpetas: CarpetaCitada[];
}

function buscarPorId<T extends { id: string }>(lista: T[], prefijo: string, id: string): T | undefined {
  return lista.find((x) => x.id === id || x.id === id.replace(new RegExp(`^${prefijo}`), "") || `${prefijo}${x.id}` === id);
}

/** Every "vozedav://note|task|folder/<id>" link of the text resolved in the workspace, each once. */
export function resolverCitas(texto: string, fuente: FuenteDeCitas): CitasEncontradas {
  const r: CitasEncontradas = { notas: [], tareas: [], carpetas: [] };
  const enlaces = [...texto.matchAll(/vozedav:\/\/(note|task|folder)\/([A-Za-z0-9_-]+)/g)];
  if (enlaces.length === 0) return r;
  const notas = fuente.notas();
  const tareas = fuente.tareas();
  const carpetas = fuente.carpetas();
  const vistos = new Set<string>();
  for (const [, tipo, id] of enlaces) {
    const item =
      tipo === "note" ? buscarPorId(notas, "note-", id) : tipo === "task" ? buscarPorId(tareas, "task-", id) : buscarPorId(carpetas, "folder-", id);
    if (!item || vistos.has(`${tipo}:${item.id}`)) continue;
    vistos.add(`${tipo}:${item.id}`);
    if (tipo === "note") r.notas.push(item as NotaCitada);
    else if (tipo === "task") r.tareas.push(item as TareaCitada);
    else r.carpetas.push(item as CarpetaCitada);
  }
  return r;
}

const valla = (contenido: string) => "```markdown\n" + contenido + "\n```\n";

export function bloqueDeTarea(t: TareaCitada): string {
  let b = `### ✅ Tarea Kanban citada por el usuario: "${t.titulo}"\n`;
  b += `**Columna/Estado:** ${t.columna} | **Prioridad:** ${t.prioridad}\n`;
  if (t.descripcion) b += `**Descripción:** ${t.descripcion}\n`;
  if (t.subtareas?.length) {
    b += "\n**Subtareas:**\n";
    for (const s of t.subtareas) b += `  * [${s.hecha ? "x" : " "}] ${s.titulo}\n`;
  }
  if (t.comentarios?.length) {
    b += "\n**Comentarios:**\n";
    for (const c of t.comentarios) b += `  * [${c.autor}]: ${c.contenido}\n`;
  }
  return b;
}

export function bloqueDeCarpeta(c: CarpetaCitada): string {
  let b = `### 📁 Carpeta de notas citada: "${c.nombre}" (${c.notas.length} notas contenidas)\n`;
  if (c.notas.length === 0) return b + "(Carpeta vacía)\n";
  b += c.notas.map((n) => `- **${n.titulo}**:\n` + valla(n.contenido)).join("\n");
  return b;
}

export function bloqueDeNota(n: NotaCitada, ruta: string | null): string {
  let b = `### 📄 Nota citada por el usuario: "${n.titulo}"${ruta ? ` (Disponible en ${ruta})` : ""}\n`;
  if (n.etiquetas.length) b += `**Etiquetas:** ${n.etiquetas.join(", ")}\n`;
  b += "**Contenido de la nota:**\n";
  b += valla(n.contenido || "(Nota vacía)");
  return b;
}

/** The file name a cited note is uploaded under. */
export function nombreDeNota(titulo: string): string {
  const base = (titulo.trim() || "Nota").replace(/[\\/:"*?<>|]/g, "_");
  return /\.md$/i.test(base) ? base : base + ".md";
}

const etiquetaAdjunto = (a: AdjuntoPendiente) =>
  esImagen(a) ? "Imagen adjunta" : esAudio(a) ? "Nota de voz / Audio adjunto" : "Archivo adjunto";

export function textoSaliente(
  texto: string,
  adjuntos: { adjunto: AdjuntoPendiente; ruta: string | null }[],
  bloques: string[],
): string {
  let salida = texto;
  if (adjuntos.length) {
    const lineas = adjuntos.map(({ adjunto, ruta }) =>
      ruta
        ? `[${etiquetaAdjunto(adjunto)}: "${adjunto.name}" (disponible en ${ruta})]`
        : `[${etiquetaAdjunto(adjunto)}: "${adjunto.name}" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]`,
    );
    salida = lineas.join("\n") + "\n\n" + texto;
  }
  if (bloques.length) {
    salida += "\n\n---\n[DATOS ADJUNTOS / CITAS LOCALES DEL USUARIO]:\n" + bloques.join("\n---\n\n");
  }
  return salida;
}

export function textoMostrado(
  texto: string,
  mostrar: string | undefined,
  adjuntos: { adjunto: AdjuntoPendiente; ruta: string | null }[],
): string {
  if (!adjuntos.length) return mostrar ?? texto;
  const lineas = adjuntos
    .map(({ adjunto, ruta }) => (esAudio(adjunto) ? "🎙️ " : "📎 ") + adjunto.name + (ruta ? ` (disponible en ${ruta})` : ""))
    .join("\n");
  if (texto === "" || texto.startsWith("Por favor,")) return lineas;
  return texto + "\n\n" + lineas;
}

/**
 * The file's content always goes with it, stored or not, so that the agent's model sees an image
 * as one. A file the native side holds is named by its id: the program writes its Base64 and data
 * URL into the run request from disk, its bytes never in the page.
 */
export function adjuntoParaEnviar(a: AdjuntoPendiente, ruta: string | null): AdjuntoEnviado {
  if (a.retenido) return { name: a.name, mime_type: a.type, base64: "", data_url: "", path: ruta ?? "", adjunto: a.retenido };
  const base64 = a.base64 ?? "";
  const dataUrl = a.preview?.startsWith("data:")
    ? a.preview
    : base64
      ? `data:${a.type || "image/png"};base64,${base64}`
      : "";
  return { name: a.name, mime_type: a.type, base64, data_url: dataUrl, path: ruta ?? "" };
}

export const bytesUtf8 = (t: string) => new TextEncoder().encode(t).length;

export function formatMegabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1).replace(".", ",") + " MB";
}

/** A short random base-36 tail for local ids. */
export function colaAleatoria(n = 6): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}
