// Preparing a message's text before and around the Markdown parser.

export type MessagePart =
  | { type: "text"; value: string }
  | { type: "code"; lang: string; code: string }
  | { type: "media"; path: string };

const VALLA = /```([^\n`]*)\n([\s\S]*?)```/g;
const MEDIA = /MEDIA:([^\s)\]]+)/g;
const FINAL_SUCIO = /[)\]}`'"]+$/;

function cortarMedios(texto: string, partes: MessagePart[]) {
  let desde = 0;
  for (const m of texto.matchAll(MEDIA)) {
    const antes = texto.slice(desde, m.index);
    if (antes) partes.push({ type: "text", value: antes });
    const path = m[1].replace(FINAL_SUCIO, "");
    if (path) partes.push({ type: "media", path });
    desde = m.index! + m[0].length;
  }
  const resto = texto.slice(desde);
  if (resto) partes.push({ type: "text", value: resto });
}

export function splitMessageParts(texto: string): MessagePart[] {
  const partes: MessagePart[] = [];
  let desde = 0;
  for (const m of texto.matchAll(VALLA)) {
    cortarMedios(texto.slice(desde, m.index), partes);
    const lang = m[1].trim().split(/\s+/)[0] || "text";
    partes.push({ type: "code", lang, code: m[2].replace(/\n$/, "") });
    desde = m.index! + m[0].length;
  }
  cortarMedios(texto.slice(desde), partes);
  return partes.length ? partes : [{ type: "text", value: texto }];
}

const LINEA_DE_RUTA =
  /^\s*(?:[>*-]\s*)*(?:[\p{L}\p{N} _-]{1,80}:\s*)?["'`([]?\s*(?:\/opt\/data\/|work\/|outputs\/|inbox\/|tmp\/)\S*?\s*["'`)\]]?[.\s]*$/iu;
const ETIQUETAS_AUDIO = [
  "archivo generado", "archivo de audio generado", "audio generado", "respuesta audio", "respuesta en audio",
  "respuesta de audio", "generado audio", "nota de voz", "nota de voz generada", "audio",
];
const LINEA_DE_AUDIO = new RegExp(
  "^\\s*(?:[>*-]\\s*)*(?:" +
    ETIQUETAS_AUDIO.map((e) => e.replace(/ /g, "\\s+")).join("|") +
    ")\\s*:\\s*[\"'`]?[^\\n\"'`]*?\\.(?:mp3|wav|ogg|oga|m4a|aac|flac|opus|weba|webm)[\"'`]?[.\\s]*$",
  "i",
);

/** Drops the lines that only name the agent's internal paths or announce a generated audio file. */
/** Where the targets of Markdown links and link definitions lie in a text, as [start, end) pairs. */
function destinosDeEnlace(texto: string): [number, number][] {
  const rangos: [number, number][] = [];
  for (const m of texto.matchAll(/\]\(\s*<?([^)\s>]+)/g)) {
    const fin = m.index! + m[0].length;
    rangos.push([fin - m[1].length, fin]);
  }
  for (const m of texto.matchAll(/^[ \t]{0,3}\[[^\]\n]+\]:[ \t]*<?([^\s>]+)/gm)) {
    const fin = m.index! + m[0].length;
    rangos.push([fin - m[1].length, fin]);
  }
  return rangos;
}

export function cleanAgentPaths(texto: string): string {
  const conRutas = texto.includes("/opt/data/");
  const lineas = texto.split("\n");
  if (!conRutas && !lineas.some((l) => LINEA_DE_AUDIO.test(l))) return texto;
  let salida = lineas
    .filter((l) => !(LINEA_DE_RUTA.test(l) && /(\/opt\/data\/|work\/|outputs\/|inbox\/|tmp\/)/i.test(l)) && !LINEA_DE_AUDIO.test(l))
    .join("\n");
  if (conRutas) {
    // Shortened for reading only: a link's target keeps the whole path, or a file in a
    // sub-folder would be asked for by its bare name.
    const destinos = destinosDeEnlace(salida);
    salida = salida.replace(/\/opt\/data\/[^\s)"'`\]]*/g, (r, en: number) =>
      destinos.some(([a, b]) => en >= a && en < b) ? r : (r.split("/").filter(Boolean).pop() ?? r),
    );
  }
  return salida.replace(/\n{3,}/g, "\n\n").replace(/^\n+/, "").replace(/\s+$/, "");
}

/** Lines of "• " items become Markdown list lines; fenced blocks and table rows stay as they are. */
export function normalizeBullets(texto: string): string {
  if (!texto.includes("•")) return texto;
  let valla: string | null = null;
  const salida: string[] = [];
  for (const linea of texto.split("\n")) {
    const marca = /^\s*(```|~~~)/.exec(linea);
    if (marca) {
      if (valla === null) valla = marca[1];
      else if (valla === marca[1]) valla = null;
      salida.push(linea);
      continue;
    }
    const cuenta = linea.split("• ").length - 1;
    const empieza = linea.trimStart().startsWith("• ");
    if (valla !== null || linea.trimStart().startsWith("|") || !(empieza || cuenta >= 2)) {
      salida.push(linea);
      continue;
    }
    const piezas = linea.split("• ");
    const cabeza = piezas.shift()!;
    if (!empieza && cabeza.trim()) salida.push(cabeza.trimEnd(), "");
    for (const p of piezas) if (p.trim()) salida.push("- " + p.trim());
  }
  return salida.join("\n");
}

export function cutOpenRoutine(texto: string): string {
  const i = texto.indexOf("```rutina");
  return i >= 0 ? texto.slice(0, i) : texto;
}

export function dropRoutineFences(texto: string): string {
  return cutOpenRoutine(texto.replace(/```rutina[^\n]*\n[\s\S]*?```/g, " "));
}

export interface PropuestaRutina {
  name: string;
  prompt: string;
  schedule: string;
  schedule_display: string;
  deliver: string;
}

export function parseRoutineProposal(codigo: string): PropuestaRutina | null {
  let o: unknown;
  try {
    o = JSON.parse(codigo);
  } catch {
    return null;
  }
  if (typeof o !== "object" || o === null || Array.isArray(o)) return null;
  const v = o as Record<string, unknown>;
  const leer = (k: string) => (typeof v[k] === "string" ? (v[k] as string).trim() : "");
  const p: PropuestaRutina = {
    name: leer("name"),
    prompt: leer("prompt"),
    schedule: leer("schedule"),
    schedule_display: leer("schedule_display"),
    deliver: leer("deliver"),
  };
  return p.name && p.prompt && p.schedule && p.schedule_display ? p : null;
}

export const deliversHere = (p: PropuestaRutina) => p.deliver === "" || p.deliver === "local" || p.deliver === "origin";

export function deliveryPlatform(p: PropuestaRutina): string {
  const base = p.deliver.split(":")[0].trim();
  return base ? base[0].toUpperCase() + base.slice(1) : base;
}

/** The unsigned 32-bit djb2 hash, written in base 36. */
export function djb2(texto: string): string {
  let h = 5381;
  for (let i = 0; i < texto.length; i++) h = (Math.imul(h, 33) + texto.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

export function isHtmlDocument(codigo: string, lenguaje: string): boolean {
  const t = codigo.trim().toLowerCase();
  if (lenguaje.toLowerCase() !== "html" && !t.startsWith("<!doctype html>") && !/^<html[\s>]/.test(t)) return false;
  if (t.includes("</html>")) return true;
  if (codigo.length < 200) return false;
  const etiquetas = ["div", "section", "table", "canvas", "svg", "h1", "h2", "ul"];
  return etiquetas.filter((e) => new RegExp(`<${e}[\\s>]`, "i").test(codigo)).length >= 2;
}

const PALABRA_GENERICA = "(?:tts|audio|voice|speech|out|output|tmp|temp|respuesta|response|grabacion|recording|nota[-_ ]?de[-_ ]?voz)";
const GENERICO: RegExp[] = [
  new RegExp(`^${PALABRA_GENERICA}(?:[-_][a-z0-9]+)*$`, "i"),
  /^(?:audio|grabacion|nota_?voz)(?:[-_ ]?\d{1,4}){1,3}$/i,
  /^\d{6,}$/,
  /^[0-9a-f]{8,}$/i,
];

export function friendlyAudioName(nombre: string, alternativa: string): string {
  const base = nombre.replace(/\.[^.]+$/, "");
  return GENERICO.some((p) => p.test(base)) ? alternativa : nombre;
}

const ESQUEMAS = new Set(["http", "https", "mailto", "tel", "vozedav", "kav-note", "sandbox"]);

/** Links keep only the schemes the chat allows; relative links stay; anything else becomes empty. */
export function urlSegura(url: string): string {
  const limpia = url.trim();
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(limpia);
  if (!m) {
    // A relative address, unless control characters hide a scheme inside it.
    return /[\u0000-\u001f]/.test(limpia) ? "" : limpia;
  }
  return ESQUEMAS.has(m[1].toLowerCase()) ? limpia : "";
}

const LINEA_EN_BLANCO = /^[ \t\r]*$/;
const VALLA_ABIERTA = /^ {0,3}(`{3,}|~{3,})/;
const MARCA_DE_LISTA = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Constructs whose meaning reaches across blank lines (reference and footnote definitions
// used anywhere, HTML blocks that may hold blank lines): such a text is parsed whole.
const ALCANCE_GLOBAL = /^ {0,3}(?:\[[^\]\n]+\]:|<)/m;

/**
 * Cuts a Markdown text into top-level blocks that render the same one by one as together, so
 * a growing reply re-parses only its last block. A cut falls only on a blank line outside a
 * fence, before a line that starts at the margin and cannot continue what came before (a list
 * marker after a list would join a loose list). The pieces joined give back the text.
 */
export function bloquesMarkdown(texto: string): string[] {
  if (!/\n[ \t\r]*\n/.test(texto)) return [texto];
  if (ALCANCE_GLOBAL.test(texto)) return [texto];
  const bloques: string[] = [];
  const lineas = texto.split("\n");
  let inicio = 0; // offset where the current block starts
  let desplazamiento = 0;
  let valla: string | null = null;
  let trasBlanco = false;
  let conLista = false;
  for (let i = 0; i < lineas.length; i++) {
    const linea = lineas[i];
    if (valla === null) {
      const blanca = LINEA_EN_BLANCO.test(linea);
      if (!blanca) {
        const aMargen = !/^[ \t]/.test(linea);
        const esMarca = MARCA_DE_LISTA.test(linea);
        if (trasBlanco && aMargen && desplazamiento > inicio && !(esMarca && conLista)) {
          bloques.push(texto.slice(inicio, desplazamiento));
          inicio = desplazamiento;
          conLista = false;
        }
        if (esMarca) conLista = true;
        const v = VALLA_ABIERTA.exec(linea);
        if (v) valla = v[1];
      }
      trasBlanco = blanca;
    } else {
      const cierre = VALLA_ABIERTA.exec(linea);
      if (cierre && cierre[1][0] === valla[0] && cierre[1].length >= valla.length && !linea.slice(cierre[0].length).trim())
        valla = null;
      trasBlanco = false;
    }
    desplazamiento += linea.length + 1;
  }
  bloques.push(texto.slice(inicio));
  return bloques;
}
