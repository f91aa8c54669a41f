// Agent HTML documents are shown without any network: the images, fonts and style sheets they
// reference are read from the agent's file area and written into the document as data addresses.
// Everything read is bounded, so a hostile or runaway document cannot make the page read without end.
import { extensionOf, fileNameOf, isUserFacingFile } from "../../conversations";
import { textoDeBase64 } from "../../../platform/base64";

const MiB = 1048576;
export const LIMITES = {
  recursos: 40,
  bytesPorRecurso: 4 * MiB,
  bytesLeidos: 16 * MiB,
  datosEnLinea: 24 * MiB,
  intentos: 200,
  importsAnidados: 4,
  hojaDeEstilo: 4 * MiB,
  estilosDelDocumento: 16 * MiB,
} as const;

const EXT_IMAGEN = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "svg"]);
const TIPO_FUENTE: Record<string, string> = { woff2: "font/woff2", woff: "font/woff", otf: "font/otf", ttf: "font/ttf" };

export interface Medio {
  content_type?: string | null;
  base64: string;
}
/** Reads an agent file with a byte limit (the native `fetch_media`). */
export type Lector = (path: string, maxBytes: number) => Promise<Medio>;

export function resolveAgentResource(referencia: string, base: string | null | undefined): string | null {
  let r = (referencia ?? "").trim().replace(/^sandbox:/i, "");
  if (!r || r.startsWith("#") || /^data:/i.test(r) || r.startsWith("//")) return null;
  if (r.startsWith("/api/files/download?")) {
    const p = new URLSearchParams(r.slice(r.indexOf("?") + 1)).get("path");
    if (!p) return null;
    r = p;
  }
  const archivo = /^file:\/\//i.test(r);
  if (!archivo && /^[a-z][a-z0-9+.-]*:/i.test(r)) return null;
  if (!r.startsWith("/") && !archivo && !base) return null;
  const direccionBase = base ? "file://" + base.split("/").map(encodeURIComponent).join("/") : "file:///";
  let url: URL;
  try {
    url = new URL(r, direccionBase);
  } catch {
    return null;
  }
  if (url.protocol !== "file:" || url.host !== "") return null;
  let ruta: string;
  try {
    ruta = decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
  if (!ruta.startsWith("/opt/data/work/") && !ruta.startsWith("/opt/data/images/")) return null;
  // eslint-disable-next-line no-control-regex
  if (ruta.includes("\\") || /[\u0000-\u001f\u007f]/.test(ruta) || ruta.split("/").includes("..")) return null;
  return isUserFacingFile(ruta) ? ruta : null;
}

export const usesCharts = (html: string) => /\becharts\b/i.test(html);

/** Bytes of a base64 text without decoding it. */
export function bytesDeBase64(b64: string): number {
  const limpio = b64.replace(/\s+/g, "");
  const relleno = limpio.endsWith("==") ? 2 : limpio.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((limpio.length * 3) / 4) - relleno);
}

export function decodificarEscapesCss(s: string): string {
  return s.replace(/\\([0-9a-fA-F]{1,6})\s?|\\([\s\S])/g, (_m, hex: string | undefined, c: string | undefined) => {
    if (hex) {
      const n = parseInt(hex, 16);
      return n > 0 && n <= 0x10ffff ? String.fromCodePoint(n) : "\ufffd";
    }
    return c === "\n" ? "" : (c ?? "");
  });
}

const IMPORT = /@import\s+(?:url\(\s*(?:"([^"]*)"|'([^']*)'|([^)"'\s]*))\s*\)|"([^"]*)"|'([^']*)')\s*([^;]*);/gi;
const URL_CSS = /url\(\s*(?:"((?:[^"\\\n]|\\[\s\S])*)"|'((?:[^'\\\n]|\\[\s\S])*)'|([^)"'\s]*))\s*\)/gi;

/** The candidates of a srcset attribute, each with its descriptor (data addresses may hold commas). */
export function candidatosSrcset(valor: string): { url: string; descriptor: string }[] {
  const salida: { url: string; descriptor: string }[] = [];
  let i = 0;
  const n = valor.length;
  while (i < n) {
    while (i < n && (/\s/.test(valor[i]) || valor[i] === ",")) i++;
    if (i >= n) break;
    let j = i;
    while (j < n && !/\s/.test(valor[j])) j++;
    let url = valor.slice(i, j);
    i = j;
    let descriptor = "";
    if (url.endsWith(",")) {
      url = url.replace(/,+$/, "");
    } else {
      let k = i;
      let parentesis = 0;
      while (k < n && (parentesis > 0 || valor[k] !== ",")) {
        if (valor[k] === "(") parentesis++;
        if (valor[k] === ")") parentesis = Math.max(0, parentesis - 1);
        k++;
      }
      descriptor = valor.slice(i, k).trim();
      i = k + 1;
    }
    if (url) salida.push({ url, descriptor });
  }
  return salida;
}

interface Leido {
  ruta: string;
  medio: Medio;
}

export async function inlineDocumentResources(
  html: string,
  rutaDocumento: string | null | undefined,
  leer: Lector,
): Promise<{ html: string; incompletos: number }> {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const faltan = new Set<string>();
  const leidos = new Map<string, Leido | null>();
  let intentos = 0;
  let bytesLeidos = 0;
  let enLinea = 0;
  let estilos = 0;
  const falta = (ref: string) => {
    faltan.add(ref);
    return null;
  };

  let base = rutaDocumento ? resolveAgentResource(rutaDocumento, null) : null;
  const elementoBase = doc.querySelector("base[href]");
  if (elementoBase) {
    let href = elementoBase.getAttribute("href") ?? "";
    if (href.endsWith("/")) href += "kav-base.css";
    base = resolveAgentResource(href, base);
  }
  doc.querySelectorAll("base").forEach((b) => b.remove());

  async function leerRecurso(ref: string, desde: string | null, tipo: "css" | "asset"): Promise<Leido | null> {
    intentos += 1;
    if (intentos > LIMITES.intentos) return falta(ref);
    const ruta = resolveAgentResource(ref, desde);
    if (!ruta) return falta(ref);
    const ext = extensionOf(fileNameOf(ruta));
    if (tipo === "css" ? ext !== "css" : !EXT_IMAGEN.has(ext) && !(ext in TIPO_FUENTE)) return falta(ref);
    if (leidos.has(ruta)) return leidos.get(ruta) ?? falta(ref);
    if (leidos.size >= LIMITES.recursos || bytesLeidos >= LIMITES.bytesLeidos) return falta(ref);
    const limite = Math.min(LIMITES.bytesPorRecurso, LIMITES.bytesLeidos - bytesLeidos);
    leidos.set(ruta, null);
    let medio: Medio;
    try {
      medio = await leer(ruta, limite);
    } catch {
      return falta(ref);
    }
    if (!medio || typeof medio.base64 !== "string") return falta(ref);
    const tam = bytesDeBase64(medio.base64);
    if (tam > limite) return falta(ref);
    bytesLeidos += tam;
    const leido = { ruta, medio };
    leidos.set(ruta, leido);
    return leido;
  }

  async function activo(ref: string, desde: string | null): Promise<string | null> {
    const r = ref.trim();
    if (/^data:/i.test(r) || r.startsWith("#")) return r;
    const leido = await leerRecurso(r, desde, "asset");
    if (!leido) return null;
    const ext = extensionOf(fileNameOf(leido.ruta));
    const tipoDado = leido.medio.content_type ?? "";
    let tipo: string;
    if (EXT_IMAGEN.has(ext)) {
      if (!tipoDado.toLowerCase().startsWith("image/")) return falta(ref);
      tipo = tipoDado;
    } else tipo = TIPO_FUENTE[ext];
    const datos = `data:${tipo};base64,${leido.medio.base64.replace(/\s+/g, "")}`;
    if (enLinea + datos.length > LIMITES.datosEnLinea) return falta(ref);
    enLinea += datos.length;
    return datos;
  }

  async function procesarCss(texto: string, desde: string | null, camino: string[]): Promise<string> {
    let salida = "";
    let ultimo = 0;
    for (const m of [...texto.matchAll(IMPORT)]) {
      salida += texto.slice(ultimo, m.index);
      ultimo = m.index! + m[0].length;
      const ref = decodificarEscapesCss(m[1] ?? m[2] ?? m[3] ?? m[4] ?? m[5] ?? "");
      const medios = (m[6] ?? "").trim();
      const ruta = resolveAgentResource(ref, desde);
      if (!ruta || camino.includes(ruta) || camino.length >= LIMITES.importsAnidados) {
        falta(ref);
        continue;
      }
      const leido = await leerRecurso(ref, desde, "css");
      if (!leido) continue;
      const interior = await procesarCss((textoDeBase64(leido.medio.base64) ?? ""), leido.ruta, [...camino, leido.ruta]);
      const trozo = medios ? `@media ${medios}{${interior}}` : interior;
      if (salida.length + trozo.length > LIMITES.hojaDeEstilo) falta(ref);
      else salida += trozo;
    }
    salida += texto.slice(ultimo);

    let final = "";
    ultimo = 0;
    for (const m of [...salida.matchAll(URL_CSS)]) {
      final += salida.slice(ultimo, m.index);
      ultimo = m.index! + m[0].length;
      const ref = decodificarEscapesCss(m[1] ?? m[2] ?? m[3] ?? "");
      const datos = await activo(ref, desde);
      const sustituto = datos ? `url("${datos.replace(/"/g, "%22")}")` : 'url("data:,")';
      if (datos && final.length + sustituto.length + (salida.length - ultimo) > LIMITES.hojaDeEstilo) {
        falta(ref);
        final += 'url("data:,")';
      } else final += sustituto;
    }
    return final + salida.slice(ultimo);
  }

  const contarEstilo = (texto: string): string => {
    if (estilos + texto.length > LIMITES.estilosDelDocumento) {
      faltan.add("css_limit");
      return "";
    }
    estilos += texto.length;
    return texto;
  };

  const hechos = new Set<Element>();
  for (const link of [...doc.querySelectorAll("link[href]")]) {
    if (!(link.getAttribute("rel") ?? "").toLowerCase().includes("stylesheet")) continue;
    const href = link.getAttribute("href") ?? "";
    const leido = await leerRecurso(href, base, "css");
    if (!leido) {
      link.remove();
      continue;
    }
    const estilo = doc.createElement("style");
    const media = link.getAttribute("media");
    if (media) estilo.setAttribute("media", media);
    estilo.textContent = contarEstilo(await procesarCss((textoDeBase64(leido.medio.base64) ?? ""), leido.ruta, [leido.ruta]));
    link.replaceWith(estilo);
    hechos.add(estilo);
  }
  for (const estilo of [...doc.querySelectorAll("style")]) {
    if (hechos.has(estilo)) continue;
    estilo.textContent = contarEstilo(await procesarCss(estilo.textContent ?? "", base, []));
  }
  for (const el of [...doc.querySelectorAll("[style]")]) {
    el.setAttribute("style", contarEstilo(await procesarCss(el.getAttribute("style") ?? "", base, [])));
  }

  const fuente = async (el: Element, atributo: string) => {
    const valor = el.getAttribute(atributo);
    if (valor === null) return;
    el.setAttribute(atributo, (await activo(valor, base)) ?? "data:,");
  };
  for (const img of [...doc.querySelectorAll("img")]) await fuente(img, "src");
  for (const input of [...doc.querySelectorAll("input")]) {
    if ((input.getAttribute("type") ?? "").toLowerCase() === "image") await fuente(input, "src");
  }
  for (const imagen of [...doc.getElementsByTagNameNS("http://www.w3.org/2000/svg", "image")]) {
    await fuente(imagen, "href");
    if (imagen.hasAttribute("xlink:href")) await fuente(imagen, "xlink:href");
  }
  for (const el of [...doc.querySelectorAll("[poster]")]) await fuente(el, "poster");
  for (const el of [...doc.querySelectorAll("img[srcset], source[srcset]")]) {
    const partes: string[] = [];
    for (const c of candidatosSrcset(el.getAttribute("srcset") ?? "")) {
      const datos = await activo(c.url, base);
      if (datos) partes.push(c.descriptor ? `${datos} ${c.descriptor}` : datos);
    }
    if (partes.length) el.setAttribute("srcset", partes.join(", "));
    else el.removeAttribute("srcset");
  }
  doc.querySelectorAll("script[src]").forEach((s) => faltan.add(s.getAttribute("src") ?? ""));

  return { html: "<!doctype html>" + doc.documentElement.outerHTML, incompletos: faltan.size };
}
