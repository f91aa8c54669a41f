import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { configuracionDeArranque } from "../ipc/bridge";
import {
  CLAVE_IDIOMA,
  DOCUMENT_LANGUAGES,
  NAMESPACES,
  SUPPORTED_LANGUAGES,
  normalizeLanguage,
  type Idioma,
  type Namespace,
} from "./languages";

import esCommon from "../locales/es/common.json";
import esAuth from "../locales/es/auth.json";
import esChat from "../locales/es/chat.json";
import esSettings from "../locales/es/settings.json";
import esProductivity from "../locales/es/productivity.json";
import esVozedav from "../locales/es/vozedav.json";
import esVault from "../locales/es/vault.json";
import esRecetas from "../locales/es/recetas.json";
import esSugerencias from "../locales/es/sugerencias.json";

export * from "./languages";
export { LANGUAGE_FLAGS } from "./flags";

const ES: Record<Namespace, object> = {
  common: esCommon,
  auth: esAuth,
  chat: esChat,
  settings: esSettings,
  productivity: esProductivity,
  vozedav: esVozedav,
  vault: esVault,
  recetas: esRecetas,
  sugerencias: esSugerencias,
};

// Every other language: one lazily loaded module per namespace.
const modulos = import.meta.glob<{ default: object }>(["../locales/*/*.json", "!../locales/es/*.json"]);

function leerIdiomaGuardado(): Idioma {
  // The persisted choice, when the bridge brought the configuration, already decides the
  // first paint; the page's own stored choice otherwise.
  const ui = configuracionDeArranque()?.ui as { locale?: unknown } | undefined;
  if (typeof ui?.locale === "string" && ui.locale.trim()) return normalizeLanguage(ui.locale);
  try {
    return normalizeLanguage(localStorage.getItem(CLAVE_IDIOMA));
  } catch {
    return "es";
  }
}

function fijarDocumentoYGuardar(codigo: Idioma) {
  if (typeof document !== "undefined") document.documentElement.lang = DOCUMENT_LANGUAGES[codigo];
  try {
    localStorage.setItem(CLAVE_IDIOMA, codigo);
  } catch {
    /* storage may be unavailable; the language still applies for this page */
  }
}

const cargados = new Set<string>();

/** Loads the texts of a language (nothing to do for Spanish, which is built in). */
export async function cargarTextos(codigo: Idioma): Promise<void> {
  if (codigo === "es") return;
  const pendientes = NAMESPACES.filter((ns) => !cargados.has(`${codigo}/${ns}`)).map(async (ns) => {
    const cargar = modulos[`../locales/${codigo}/${ns}.json`];
    if (!cargar) throw new Error(`faltan los textos ${codigo}/${ns}`);
    const m = await cargar();
    i18n.addResourceBundle(codigo, ns, m.default, true, true);
    cargados.add(`${codigo}/${ns}`);
  });
  const resultados = await Promise.allSettled(pendientes);
  const fallo = resultados.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (fallo) throw fallo.reason;
}

const inicial = leerIdiomaGuardado();

void i18n.use(initReactI18next).init({
  lng: inicial,
  fallbackLng: "es",
  supportedLngs: [...SUPPORTED_LANGUAGES],
  load: "currentOnly",
  defaultNS: "common",
  ns: [...NAMESPACES],
  resources: { es: ES },
  interpolation: { escapeValue: false },
  returnNull: false,
  returnEmptyString: false,
  initAsync: false,
  react: { useSuspense: false },
});

fijarDocumentoYGuardar(inicial);

let pedido: Idioma = inicial;

/** Settles when the initial language can be shown (Spanish texts on failure). */
export const languageReady: Promise<void> =
  inicial === "es"
    ? Promise.resolve()
    : cargarTextos(inicial)
        .catch((e) => console.warn("[Kav] no se pudo cargar el idioma:", e))
        .then(async () => {
          if (pedido === inicial) await i18n.changeLanguage(inicial);
        });

/** Switches the interface language; returns the normalised code at once. */
export function applyLanguage(texto: string | null | undefined): Idioma {
  const codigo = normalizeLanguage(texto);
  pedido = codigo;
  if (i18n.language !== codigo) {
    void cargarTextos(codigo)
      .catch((e) => console.warn("[Kav] no se pudo cargar el idioma:", e))
      .then(() => {
        // A later choice that finished loading first must not be undone by this one.
        if (pedido === codigo) return i18n.changeLanguage(codigo);
      });
  }
  fijarDocumentoYGuardar(codigo);
  return codigo;
}

export function idiomaActual(): Idioma {
  return normalizeLanguage(i18n.language);
}

export default i18n;
