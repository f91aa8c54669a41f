import type { TFunction } from "i18next";

// The catalogue keeps empty texts out (`returnEmptyString` is off), so an empty default is
// no default at all: i18next answers the key itself, which then shows on screen. A default no
// catalogue text can be stands in, and comes back as "".
const AUSENTE = "\u0000";

/** The text under `clave`, or "" when no catalogue of the language or its fallback has one. */
export function textoOpcional(t: TFunction | ((clave: string, o: { defaultValue: string }) => string), clave: string): string {
  const v = (t as (clave: string, o: { defaultValue: string }) => string)(clave, { defaultValue: AUSENTE });
  return v === AUSENTE || typeof v !== "string" ? "" : v;
}
