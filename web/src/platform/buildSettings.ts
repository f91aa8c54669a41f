// Build settings. Addresses of outside services come from the build environment; an empty
// value hides the buttons that would use them.
const limpiar = (v: unknown) => (typeof v === "string" ? v.trim().replace(/\/+$/, "") : "");

export const AJUSTES = {
  /** The maker's web panel (hire, product, support pages). */
  panelUrl: limpiar(import.meta.env.VITE_KAV_PANEL_URL),
  /** The maker's public website, opened from the sign-in screen's footer. */
  webUrl: limpiar(import.meta.env.VITE_KAV_WEB_URL),
  /** The browser panel's start page and search address (a public search engine, query key "q"). */
  navegadorInicio: (import.meta.env.VITE_KAV_NAVEGADOR_INICIO as string | undefined)?.trim() || "https://duckduckgo.com/",
  navegadorBusqueda: (import.meta.env.VITE_KAV_NAVEGADOR_BUSQUEDA as string | undefined)?.trim() || "https://duckduckgo.com/?q=",
};
