export const SUPPORTED_LANGUAGES = ["es", "ca", "gl", "ca-valencia", "eu", "en"] as const;
export type Idioma = (typeof SUPPORTED_LANGUAGES)[number];

export const NAMESPACES = [
  "common",
  "auth",
  "chat",
  "settings",
  "productivity",
  "vozedav",
  "vault",
  "recetas",
  "sugerencias",
] as const;
export type Namespace = (typeof NAMESPACES)[number];

/** Each language in its own name; never translated. */
export const LANGUAGE_NAMES: Record<Idioma, string> = {
  es: "Español",
  ca: "Català",
  gl: "Galego",
  "ca-valencia": "Valencià",
  eu: "Euskara",
  en: "English",
};

export const DOCUMENT_LANGUAGES: Record<Idioma, string> = {
  es: "es",
  ca: "ca",
  gl: "gl",
  "ca-valencia": "ca-ES-valencia",
  eu: "eu",
  en: "en",
};

export const FORMATTING_LOCALES: Record<Idioma, string> = {
  es: "es-ES",
  ca: "ca-ES",
  gl: "gl-ES",
  "ca-valencia": "ca-ES-valencia",
  eu: "eu-ES",
  en: "en-GB",
};

export const CLAVE_IDIOMA = "kav_ui_locale";

export function normalizeLanguage(texto?: string | null): Idioma {
  if (!texto) return "es";
  const t = texto.trim().toLowerCase();
  if (t === "ca-valencia" || t.startsWith("ca-es-valencia") || t === "val") return "ca-valencia";
  if (t === "ca" || t.startsWith("ca-")) return "ca";
  if (t === "gl" || t.startsWith("gl-")) return "gl";
  if (t === "eu" || t.startsWith("eu-") || t === "eus") return "eu";
  if (t === "en" || t.startsWith("en-")) return "en";
  return "es";
}
