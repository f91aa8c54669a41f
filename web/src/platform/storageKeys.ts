// The page's local-storage keys. Every key starts "kav_" or "kav:".
export const CLAVES_LOCALES = {
  idioma: "kav_ui_locale",
  ultimaSesion: "kav_last_active_session",
  sidebarAbierta: "kav_sidebar_open",
  sidebarAncho: "kav_sidebar_width",
  sidebarSoloMias: "kav_sidebar_solo_mias",
  navegacionPlegada: "kav_navegacion_plegada",
  sugerenciasPlegadas: "kav_suggestions_collapsed",
  resaltados: "kav_chat_highlights_v1",
  borrador: (usuario: string, sesion: string) => `kav_borrador:${usuario}:${sesion}`,
  pendiente: (usuario: string, sesion: string) => `kav_pendiente:${usuario}:${sesion}`,
  rutinasFallosAvisados: "kav_rutinas_fallos_avisados",
  rutinasPropuestas: "kav_rutinas_propuestas",
  rutinasHorarios: "kav_rutinas_horarios",
  mantenerSesion: "kav:mantener-sesion",
  ultimaComprobacionActualizacion: "kav:updater:last-check",
  navegadorAncho: "kav_navegador_ancho",
  notas: (tenant: string) => `kav_vozedav_notes_v2:${tenant}`,
  tareas: "kav_vozedav_tasks_v2",
  tareasAntiguas: "kav_vozedav_vault_v1",
  disenoEspacio: "kav_workspace_layout",
  etiquetasAntiguas: "kav_session_tags_store_v1",
  etiquetasUiAntiguas: "kav_session_tags_ui_v1",
  etiquetasMigradas: "kav_tags_migrated_to_sqlite_v1",
  avisosCuota: (usuario: string, anio: number, mes: number) => `kav_avisos_cuota:${usuario}:${anio}-${mes}`,
} as const;

export function leerLocal(clave: string): string | null {
  try {
    return localStorage.getItem(clave);
  } catch {
    return null;
  }
}

export function escribirLocal(clave: string, valor: string) {
  try {
    localStorage.setItem(clave, valor);
  } catch {
    /* storage full or unavailable */
  }
}
