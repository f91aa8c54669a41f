// The settings window's working copy of the configuration and what opening and closing
// the window do to it and to the page. Every section that edits `ui` or `tts` works on
// this one copy, so one section's save never carries another section's stale values.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { applyLanguage } from "../../platform/i18n";
import { useConfigStore } from "../../platform/stores/config";
import { configPorDefecto, type AppConfig } from "../../platform/stores/configTypes";
import { aplicarAcento } from "../../platform/theme/apply";
import { stop as detenerLectura } from "../read-aloud";
import { useAutoguardado } from "./autosave";

/** Playback stops and the stored accent and language come back, undoing a preview not saved yet. */
export function restaurarLoGuardado(detener = true) {
  if (detener) detenerLectura();
  const { ui } = useConfigStore.getState().config;
  aplicarAcento(ui.accent_color);
  applyLanguage(ui.locale);
}

export function useCopiaDeTrabajo(abierta: boolean) {
  const [copia, setCopia] = useState<AppConfig | null>(null);
  const { indicador, pendiente } = useAutoguardado(copia);

  const ultima = useRef(copia);
  ultima.current = copia;
  useEffect(() => {
    if (!abierta) return;
    const previa = ultima.current;
    // Reopened before the last change was saved: that change is kept, and so is its preview.
    if (previa && pendiente.current) {
      aplicarAcento(previa.ui.accent_color);
      applyLanguage(previa.ui.locale);
      return;
    }
    setCopia(structuredClone(useConfigStore.getState().config));
  }, [abierta, pendiente]);

  const estabaAbierta = useRef(abierta);
  useEffect(() => {
    if (estabaAbierta.current && !abierta) restaurarLoGuardado();
    estabaAbierta.current = abierta;
  }, [abierta]);
  // Unmounted while closed (the chat screen going away), a reading of the chat goes on.
  useEffect(() => () => restaurarLoGuardado(estabaAbierta.current), []);

  const cambiarUi = useCallback(
    (cambio: Partial<AppConfig["ui"]>) => setCopia((c) => (c ? { ...c, ui: { ...c.ui, ...cambio } } : c)),
    [],
  );
  // A configuration written before read-aloud existed has no `tts`: the defaults stand in.
  const cambiarTts = useCallback(
    (cambio: Partial<AppConfig["tts"]>) =>
      setCopia((c) => (c ? { ...c, tts: { ...(c.tts ?? configPorDefecto().tts), ...cambio } } : c)),
    [],
  );
  return { copia, cambiarUi, cambiarTts, indicador };
}

export type CopiaDeTrabajo = ReturnType<typeof useCopiaDeTrabajo>;

const ContextoCopia = createContext<CopiaDeTrabajo | null>(null);

/** Hands the window's working copy to sections nested deep inside it (the voice panel). */
export const ProveedorCopiaDeTrabajo = ContextoCopia.Provider;

/** The working copy of the settings window around the caller; null outside one. */
export const useCopiaAjustes = () => useContext(ContextoCopia);
