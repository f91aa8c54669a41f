// The server decides which fields the assistant has and how each is checked; these rules
// read its answer and check values the same way it will, so a bad value never leaves here.

export interface Regla {
  tipo: string;
  requerido?: boolean;
  min?: number;
  max?: number;
  max_lineas?: number;
  una_linea?: boolean;
  al_menos_una_letra?: boolean;
  valores?: unknown[];
  min_elementos?: number;
  max_elementos?: number;
}

export type CodigoError =
  | "requerido"
  | "demasiado_largo"
  | "demasiado_corto"
  | "valor_no_permitido"
  | "formato_invalido"
  | "demasiadas_lineas"
  | "demasiados_valores";

export type Valores = Record<string, unknown>;
export type Errores = Record<string, CodigoError>;

export const esObjeto = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
export const esRegla = (v: unknown): v is Regla => esObjeto(v) && typeof v.tipo === "string";

const CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;
const HORA = /^([01]\d|2[0-3]):[0-5]\d$/;
const COLOR = /^#[0-9A-Fa-f]{6}$/;
const ZONA = /^[A-Za-z][A-Za-z_+-]*(\/[A-Za-z0-9][A-Za-z0-9_+-]*){1,2}$/;
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

/** The code of the first rule `valor` breaks, or null when it is acceptable. */
export function validarValor(regla: Regla, valor: unknown): CodigoError | null {
  if (valor === undefined || valor === null || (typeof valor === "string" && valor.trim() === ""))
    return regla.requerido ? "requerido" : null;
  switch (regla.tipo) {
    case "texto": {
      if (typeof valor !== "string") return "formato_invalido";
      const s = valor.trim();
      if ((regla.una_linea && /[\r\n]/.test(s)) || CONTROL.test(s) || s.includes("<!--") || s.includes("-->"))
        return "formato_invalido";
      // String length is UTF-16 code units, which is what the server counts.
      const min = num(regla.min);
      const max = num(regla.max);
      const lineas = num(regla.max_lineas);
      if (min !== undefined && s.length < min) return "demasiado_corto";
      if (max !== undefined && s.length > max) return "demasiado_largo";
      if (lineas !== undefined && s.split(/\r\n|\r|\n/).length > lineas) return "demasiadas_lineas";
      if (regla.al_menos_una_letra && !/\p{L}/u.test(s)) return "formato_invalido";
      return null;
    }
    case "enum":
      if (typeof valor !== "string") return "formato_invalido";
      return (regla.valores ?? []).includes(valor) ? null : "valor_no_permitido";
    case "lista_enum": {
      if (!Array.isArray(valor)) return "formato_invalido";
      const permitidos = regla.valores ?? [];
      if (valor.some((x) => typeof x !== "string" || !permitidos.includes(x))) return "valor_no_permitido";
      const distintos = new Set(valor).size;
      const min = num(regla.min_elementos);
      const max = num(regla.max_elementos);
      if (min !== undefined && distintos < min) return "demasiado_corto";
      if (max !== undefined && distintos > max) return "demasiados_valores";
      return null;
    }
    case "bool":
      return typeof valor === "boolean" ? null : "formato_invalido";
    case "color":
      return typeof valor === "string" && COLOR.test(valor) ? null : "formato_invalido";
    case "hora":
      return typeof valor === "string" && HORA.test(valor) ? null : "formato_invalido";
    case "zona_horaria":
      return typeof valor === "string" && ZONA.test(valor) ? null : "formato_invalido";
    default:
      return null;
  }
}

/**
 * Errors of a whole object: a rule at the top checks its own field ("nombre"); a group of
 * rules checks the fields of the same group in the values ("horario.inicio").
 */
export function validar(reglas: unknown, valores: Valores | null | undefined): Errores {
  const errores: Errores = {};
  if (!esObjeto(reglas)) return errores;
  const v = valores ?? {};
  for (const [clave, regla] of Object.entries(reglas)) {
    if (esRegla(regla)) {
      const e = validarValor(regla, v[clave]);
      if (e) errores[clave] = e;
    } else if (esObjeto(regla)) {
      const grupo = esObjeto(v[clave]) ? (v[clave] as Valores) : {};
      for (const [campo, r] of Object.entries(regla)) {
        if (!esRegla(r)) continue;
        const e = validarValor(r, grupo[campo]);
        if (e) errores[`${clave}.${campo}`] = e;
      }
    }
  }
  return errores;
}

export const sinErrores = (e: Errores) => Object.keys(e).length === 0;
