// The locked-down document an agent's HTML is shown in: no network, no nested frames, the
// application's colours offered as custom properties.
import GUARDIA from "./guard.js?raw";
import MEDIDOR from "./measurer.js?raw";

export const POLITICA =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; " +
  "connect-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'";

export interface TemaDocumento {
  bg: string;
  surface: string;
  fg: string;
  muted: string;
  border: string;
  accent: string;
  chart: string[];
}

export const TEMA_POR_DEFECTO: TemaDocumento = {
  bg: "#ffffff",
  surface: "#f4f4f5",
  fg: "#18181b",
  muted: "#71717a",
  border: "#e4e4e7",
  accent: "#e11d48",
  chart: ["#e11d48", "#2563eb", "#16a34a", "#d97706", "#7c3aed", "#0891b2"],
};

/** The theme as the application shows it now. */
export function leerTema(raiz: Element = document.documentElement): TemaDocumento {
  const estilo = getComputedStyle(raiz);
  const v = (nombre: string, defecto: string) => estilo.getPropertyValue(nombre).trim() || defecto;
  return {
    bg: v("--surface-popover", TEMA_POR_DEFECTO.bg),
    surface: v("--overlay-weak", TEMA_POR_DEFECTO.surface),
    fg: v("--foreground", TEMA_POR_DEFECTO.fg),
    muted: v("--muted-foreground", TEMA_POR_DEFECTO.muted),
    border: v("--border", TEMA_POR_DEFECTO.border),
    accent: v("--accent-strong", TEMA_POR_DEFECTO.accent),
    chart: [...TEMA_POR_DEFECTO.chart],
  };
}

const MARCOS = /<\/?\s*(?:iframe|frameset|frame|object|embed|portal|fencedframe)\b[^>]*>/gi;
// A refresh would take the frame to another address, which no policy above forbids.
const REFRESCO = /<meta\b[^>]*http-equiv\s*=\s*["']?\s*refresh[^>]*>/gi;

// A theme value never closes its style element nor opens a declaration of its own.
const valorSeguro = (v: string) => v.replace(/[<>{};]/g, "");

export function estiloDeTema(tema: TemaDocumento, html: string): string {
  const props = [
    ["bg", tema.bg], ["surface", tema.surface], ["fg", tema.fg], ["muted", tema.muted], ["border", tema.border], ["accent", tema.accent],
    ...tema.chart.slice(0, 6).map((c, i) => [`chart-${i + 1}`, c]),
  ]
    .map(([k, v]) => `--kav-${k}: ${valorSeguro(v)};`)
    .join(" ");
  const usaTema = /var\(\s*--kav-/.test(html);
  const pagina = usaTema ? "html, body { background: var(--kav-bg); color: var(--kav-fg); }" : "html { color-scheme: light; background: #ffffff; }";
  return `<style>:root { ${props} } ${pagina}</style>`;
}

export function quitarMarcos(html: string): string {
  return html.replace(MARCOS, "").replace(REFRESCO, "");
}

export function buildAgentDocument(html: string, tema: TemaDocumento, biblioteca?: string | null): string {
  const limpio = quitarMarcos(html);
  const libreria = biblioteca ? `<script>${biblioteca.replace(/<\/script/gi, "<\\/script")}</script>` : "";
  return (
    "<!doctype html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${POLITICA}">` +
    `<script>${GUARDIA}</script>` +
    libreria +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    estiloDeTema(tema, limpio) +
    "</head>" +
    limpio +
    "</html>"
  );
}

/** The page the frame loads and writes the document into; served with the policy above. */
export const PAGINA_DEL_DOCUMENTO = "/agent-document.html";
/** The frame's page is listening; the page answers with {`tipo`: TIPO_DOCUMENTO, `documento`}. */
export const TIPO_PAGINA_LISTA = "kav:document-ready";
export const TIPO_DOCUMENTO = "kav:document";

/** The measuring script, bound to one built document, placed before the first `</head>`. */
export function conMedidor(documento: string, token: string): string {
  const guion = `<script>${MEDIDOR.replace("__KAV_TOKEN__", token.replace(/[^A-Za-z0-9-]/g, ""))}</script>`;
  const i = documento.search(/<\/head>/i);
  return i < 0 ? guion + documento : documento.slice(0, i) + guion + documento.slice(i);
}

export const TIPO_MENSAJE_ANCHO = "kav:document-width";
export const MAX_MENSAJES_ANCHO = 8;

/** The content width after one frame message, or null when the message is refused. */
export function anchoTrasMensaje(
  datos: unknown,
  token: string,
  actual: number,
  aceptados: number,
): { ancho: number; aceptado: boolean } | null {
  if (!datos || typeof datos !== "object") return null;
  const d = datos as Record<string, unknown>;
  if (d.tipo !== TIPO_MENSAJE_ANCHO || d.token !== token) return null;
  const w = d.width;
  const vp = d.viewport;
  if (typeof w !== "number" || !Number.isFinite(w) || w <= 0 || w > 20000) return null;
  if (typeof vp !== "number" || !Number.isFinite(vp)) return null;
  if (w > vp + 1 && aceptados < MAX_MENSAJES_ANCHO) return { ancho: Math.max(actual, w), aceptado: true };
  return { ancho: actual, aceptado: false };
}

/** Scale and frame size when fitting a document of `contenido` pixels into a container. */
export function ajuste(contenedor: { ancho: number; alto: number }, contenido: number, ajustar: boolean) {
  const E = Math.max(contenedor.ancho, contenido);
  const s = ajustar && E > 0 ? Math.min(1, contenedor.ancho / E) : 1;
  return { ancho: E, alto: contenedor.alto > 0 ? contenedor.alto / s : null, escala: s };
}
