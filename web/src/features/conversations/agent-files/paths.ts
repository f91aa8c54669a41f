// Recognising the agent's files in message text: which paths are its own, which of them a user
// may be offered, what they are called and where they belong.

export function extensionOf(nombre: string): string {
  const i = nombre.lastIndexOf(".");
  return i > 0 ? nombre.slice(i + 1).toLowerCase() : "";
}

function decodificar(v: string): string {
  try {
    return decodeURIComponent(v);
  } catch {
    return v;
  }
}

export function agentPathOf(referencia: string): string {
  const r = (referencia ?? "").trim();
  if (!r) return "";
  const prefijo = /^(MEDIA:|sandbox:)/i.exec(r);
  if (prefijo) return r.slice(prefijo[0].length).trim();
  try {
    const url = new URL(r, "http://local.invalid/");
    const p = url.searchParams.get("path");
    if (p !== null && /[?&]path=/.test(r)) return p;
  } catch {
    const m = /[?&]path=([^&#]*)/.exec(r);
    if (m) return decodificar(m[1].replace(/\+/g, " "));
  }
  return r;
}

export function fileNameOf(ruta: string): string {
  const parte = (ruta ?? "").split(/[?#]/)[0];
  const segmentos = parte.split(/[/\\]/);
  return segmentos[segmentos.length - 1] || parte || "archivo";
}

// An attachment uploaded into the agent's inbox is stored as "<uuid>_<its name>" so that two files
// of the same name stay apart; people know it by its own name.
const ID_DE_SUBIDA = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}_(?=.)/i;
export const nombreSinIdDeSubida = (nombre: string) => nombre.replace(ID_DE_SUBIDA, "");

export function isAgentFileLink(direccion: string): boolean {
  return (
    direccion.includes("/api/files/download") ||
    direccion.includes("/api/files") ||
    direccion.includes("/opt/data/") ||
    direccion.includes("/inbox/") ||
    direccion.startsWith("MEDIA:")
  );
}

const EXT_MEDIOS = new Set("png jpg jpeg gif webp bmp avif mp3 wav ogg oga opus m4a flac mp4 webm".split(" "));

export function isAgentAreaFile(rutaCruda: string): boolean {
  let ruta = (rutaCruda ?? "").trim().replace(/\\/g, "/");
  if (!ruta) return false;
  const primero = ruta.split("/").find((s) => s !== "") ?? "";
  if (primero.includes(":")) return false;
  if (!ruta.startsWith("/")) ruta = "/opt/data/work/" + ruta.replace(/^\.\//, "");
  const segmentos = ruta.split("/").filter((s) => s !== "" && s !== ".");
  for (const s of segmentos) {
    if (s === ".." || s.startsWith(".") || s.toLowerCase() === "secrets") return false;
  }
  const ultimo = (segmentos[segmentos.length - 1] ?? "").toLowerCase();
  if (!ultimo || ultimo === "auth.json" || ultimo.startsWith("auth.json.")) return false;
  const bajo = "/" + segmentos.join("/").toLowerCase() + (ruta.endsWith("/") ? "/" : "");
  if (bajo.startsWith("/opt/data/work/") || bajo.startsWith("/opt/data/images/")) return true;
  return EXT_MEDIOS.has(extensionOf(ultimo));
}

const EXT_PRIVADAS = new Set("env key pem p12 pfx crt cer jks keystore ppk db sqlite log pid lock pyc".split(" "));
const NOMBRES_INTERNOS: RegExp[] = [
  /^soul\.md/i,
  /^memory\.md$/i,
  /^user\.md$/i,
  /^agent[_-]/i,
  /^config\.ya?ml$/i,
  /^state\.db/i,
  /^\../,
  /\.before-/i,
  /^ostrel[-_]/i,
];
const PALABRAS_SECRETAS = [
  "secret", "secreto", "password", "passwd", "contrasena", "credential", "credencial", "token", "apikey",
  "api_key", "auth", "htpasswd", "id_rsa", "private_key",
];

function palabrasDe(nombre: string): string[] {
  return nombre
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map((w) => w.toLowerCase());
}

export function isUserFacingFile(rutaCruda: string): boolean {
  const ruta = (rutaCruda ?? "").trim();
  if (!ruta || ruta.endsWith("/") || ruta.endsWith("\\")) return false;
  if (!isAgentAreaFile(ruta)) return false;
  const segmentos = ruta.replace(/\\/g, "/").split("/");
  if (segmentos.some((s) => ["tmp", "temp", "scratch", "cache"].includes(s.toLowerCase()))) return false;
  const n = segmentos[segmentos.length - 1] ?? "";
  if (!n || !/[A-Za-z0-9]/.test(n)) return false;
  if (!n.includes(".") && n.length < 4) return false;
  if (EXT_PRIVADAS.has(extensionOf(n))) return false;
  if (NOMBRES_INTERNOS.some((p) => p.test(n))) return false;
  const palabras = palabrasDe(n);
  const unidas = palabras.join("_");
  if (PALABRAS_SECRETAS.some((p) => palabras.includes(p) || unidas.includes(p))) return false;
  return true;
}

// The quotation marks and brackets that open and close a mention in a reply, in the languages
// the agent writes ("«…»", "“…”", "‘…’", "‹…›", corner and full-width brackets): none is part of
// a path, however far the path runs.
const ABREN = "«“‘‹„‚「『〈《（［｛";
const CIERRAN = "»”’›」』〉》）］｝";
// A sentence's own punctuation after a path is not part of it.
const FINAL_SUCIO = new RegExp(`[)\\]}>\`'".,;:!?${CIERRAN}]+$`);
const limpiarFinal = (r: string) => r.replace(FINAL_SUCIO, "");

const PALABRAS_CARPETA = "opt|work|outputs|inbox|budgets|tmp|src|app|lib|components|routes|config|backend|frontend";
const SEGMENTO = "[A-Za-z0-9_.-]+";
// The character before a path is matched, not looked behind at: the engine compiles a pattern
// that looks behind to its slow interpreter, and this one runs over a live reply's whole
// text at every delta.
const RUTA_SUELTA = new RegExp(
  "(?:^|[\\s(\\[<`'\"" + ABREN + CIERRAN + "])" +
    "((?:[A-Za-z]:[\\\\/]|\\.\\.?[\\\\/]|/" + SEGMENTO + "/|(?:" + PALABRAS_CARPETA + ")[\\\\/])" +
    "(?:" + SEGMENTO + "[\\\\/])*" + "[A-Za-z0-9_.-]*\\.[A-Za-z0-9]+)" +
    "(?=$|[\\s)\\]}>`'\":," + ABREN + CIERRAN + "])",
  "g",
);

const FUERA_DE_RUTA = "\\s)\\]}>\"'`" + ABREN + CIERRAN;
const PARAMETRO_PATH = new RegExp(`[?&]path=([^&${FUERA_DE_RUTA}]+)`, "g");
const RUTA_DE_TRABAJO = new RegExp(`/opt/data/work/[^,${FUERA_DE_RUTA}]*`, "g");
const REFERENCIA_MEDIA = new RegExp(`MEDIA:\\s*([^${FUERA_DE_RUTA}]+)`, "g");

export function pathsInText(texto: string): string[] {
  const vistas = new Set<string>();
  const salida: string[] = [];
  const anadir = (r: string) => {
    const limpia = limpiarFinal(r.trim());
    if (limpia && !vistas.has(limpia)) {
      vistas.add(limpia);
      salida.push(limpia);
    }
  };
  for (const m of texto.matchAll(PARAMETRO_PATH)) anadir(decodificar(m[1]));
  for (const m of texto.matchAll(RUTA_DE_TRABAJO)) anadir(m[0]);
  for (const m of texto.matchAll(RUTA_SUELTA)) {
    if (/^https?:\/\//i.test(m[1])) continue;
    anadir(m[1]);
  }
  return salida;
}

export interface ArchivoAgente {
  path: string;
  name: string;
  sessionId: string;
}

/** The user-facing files a message's text names, its paths and then its `MEDIA:` references. */
export function archivosEnTexto(texto: string): string[] {
  return [...pathsInText(texto), ...[...texto.matchAll(REFERENCIA_MEDIA)].map((x) => limpiarFinal(x[1]))].filter(isUserFacingFile);
}

export type Categoria = "outputs" | "inbox" | "budgets" | "tmp";

export function fileCategory(ruta: string): { category: Categoria; virtualPath: string } {
  const agente = agentPathOf(ruta);
  const s = agente.toLowerCase();
  const tiene = (...p: string[]) => p.some((x) => s.includes(x));
  let category: Categoria = "outputs";
  if (tiene("/inbox/", "inbox", "entrada", "upload") || s.startsWith("inbox/")) category = "inbox";
  else if (tiene("/budgets/", "budget", "presupuesto", "cotizacion", "tarifa", "factura", "invoice") || s.startsWith("budgets/"))
    category = "budgets";
  else if (tiene("/tmp/", "/temp/", "tmp", "scratch", "scraping") || s.startsWith("tmp/") || s.startsWith("temp/"))
    category = "tmp";
  if (agente.startsWith("/opt/data/work/")) return { category, virtualPath: agente };
  const resto = agente.replace(/^\/?opt\/data\/work\//, "").replace(/^\/?work\//, "");
  if (/^(outputs|inbox|budgets|tmp)\//.test(resto)) return { category, virtualPath: "/opt/data/work/" + resto };
  return { category, virtualPath: `/opt/data/work/${category}/${fileNameOf(agente)}` };
}

export function formatBytes(n: number | null | undefined): string {
  if (!n || n <= 0 || !Number.isFinite(n)) return "0 B";
  const unidades = ["B", "KB", "MB", "GB"];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < unidades.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${unidades[i]}`;
}

export const EXT_AUDIO = new Set("mp3 wav ogg oga m4a aac flac opus weba webm".split(" "));
export const EXT_IMAGEN = new Set("png jpg jpeg webp gif svg bmp".split(" "));
export const esRutaDeAudio = (r: string) => EXT_AUDIO.has(extensionOf(fileNameOf(r)));
export const esRutaDeImagen = (r: string) => EXT_IMAGEN.has(extensionOf(fileNameOf(r)));

const OFFICE_BINARIO = new Set("pdf docx doc xlsx xls pptx ppt zip tar gz 7z rar exe bin odt ods".split(" "));
/** Office documents and archives open with the system's application rather than in a preview. */
export const isOfficeBinary = (ruta: string) => OFFICE_BINARIO.has(extensionOf(fileNameOf(ruta)));
