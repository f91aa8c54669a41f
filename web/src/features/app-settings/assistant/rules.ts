// How the settings lay out the assistant's fields: their order, the tabs and which of them hold
// an error, the logo's refusals and the greeting's parts. The values themselves are checked by
// the platform's assistant rules.
import { esObjeto, esRegla, sinErrores, type Errores, type Regla, type Valores } from "../../../platform/assistantRules";

export const ORDEN_PREFERIDO: Record<string, string[]> = {
  identidad: ["nombre", "rol", "organizacion", "tratamiento", "tono", "sobre_nosotros"],
  documentos: ["idioma", "formato_fecha", "moneda", "nombre_archivo", "color_principal", "color_secundario", "pie_de_pagina"],
  comunicaciones: ["tono_externo", "en_nombre_de", "firma"],
  horario: ["zona", "inicio", "fin", "dias"],
  pdf: ["firmar_por_defecto"],
};

/** The fields of a set of rules: the known ones in their usual order, then the rest as the server listed them. */
export function camposOrdenados(grupo: string, reglas: unknown): [string, Regla][] {
  if (!esObjeto(reglas)) return [];
  const presentes = Object.entries(reglas).filter((e): e is [string, Regla] => esRegla(e[1]));
  const preferido = ORDEN_PREFERIDO[grupo] ?? [];
  const rango = (c: string) => (preferido.includes(c) ? preferido.indexOf(c) : preferido.length);
  // A stable sort keeps the server's order among the fields it did not name.
  return presentes.map((e, i) => [e, i] as const).sort((a, b) => rango(a[0][0]) - rango(b[0][0]) || a[1] - b[1]).map(([e]) => e);
}

/** The preference groups of the rules; a rule sitting directly there is no group. */
export function gruposDePreferencias(reglasPreferencias: unknown): string[] {
  if (!esObjeto(reglasPreferencias)) return [];
  return Object.entries(reglasPreferencias)
    .filter(([, v]) => esObjeto(v) && !esRegla(v))
    .map(([k]) => k);
}

/** PDFs have no tab of their own: they sit with the documents. */
export const pestanaDeGrupo = (grupo: string) => (grupo === "pdf" ? "documentos" : grupo);

/**
 * The tabs in their order. `conocida` tells whether a key has a tab or group text; a key
 * with neither cannot be labelled and gets no tab.
 */
export function pestanas(gruposPreferencias: string[], conPaneles: boolean, conocida: (clave: string) => boolean): string[] {
  const salida: string[] = conPaneles ? ["general"] : [];
  for (const clave of ["identidad", ...gruposPreferencias.map(pestanaDeGrupo)]) {
    if (!salida.includes(clave) && conocida(clave)) salida.push(clave);
  }
  return salida;
}

/** Two copies differ when their JSON texts do. */
export const cambiado = (editado: unknown, original: unknown) =>
  editado !== null && editado !== undefined && JSON.stringify(editado) !== JSON.stringify(original ?? {});

/** The tab holding the first preference error. */
export function pestanaDelPrimerError(errores: Errores): string | null {
  const primera = Object.keys(errores)[0];
  return primera ? pestanaDeGrupo(primera.split(".")[0]) : null;
}

/** Tabs to mark with a red dot: only changed copies with errors count. */
export function pestanasConError(
  identidadCambiada: boolean,
  erroresIdentidad: Errores,
  preferenciasCambiadas: boolean,
  erroresPreferencias: Errores,
): Set<string> {
  const marcadas = new Set<string>();
  if (identidadCambiada && !sinErrores(erroresIdentidad)) marcadas.add("identidad");
  if (preferenciasCambiadas) for (const k of Object.keys(erroresPreferencias)) marcadas.add(pestanaDeGrupo(k.split(".")[0]));
  return marcadas;
}

const LOGO_CODIGO = /"logo"\s*:\s*"([a-z_]+)"/;

/** What a refused logo means to the person: an error code, missing permission, or nothing known. */
export function motivoLogo(mensaje: string): { codigo: string } | "no_autorizado" | "generico" {
  const m = LOGO_CODIGO.exec(mensaje);
  if (m) return { codigo: m[1] };
  return mensaje.includes("no_autorizado") ? "no_autorizado" : "generico";
}

/** The greeting preview's parts: blanks read as an ellipsis, the organisation only when given. */
/** The greeting's closing full stop, dropped when the text already ends in one ("S.L." or "…"). */
export function sinPuntoDoble(frase: string): string {
  return frase.replace(/([.…])\.$/u, "$1");
}

export function partesSaludo(identidad: Valores): { nombre: string; rol: string; organizacion: string } {
  const texto = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  return { nombre: texto(identidad.nombre) || "…", rol: texto(identidad.rol) || "…", organizacion: texto(identidad.organizacion) };
}
