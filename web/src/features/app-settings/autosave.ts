// Appearance and voice settings save themselves: 400 ms after the last change of the
// working copy, when its `ui` or `tts` differ from the stored configuration's.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { tocar } from "../../platform/sonidos";
import { avisarFalloDeGuardado } from "../../platform/diskFull";
import { falloAlGuardar, useConfigStore } from "../../platform/stores/config";
import type { AppConfig } from "../../platform/stores/configTypes";

export const ESPERA_AUTOGUARDADO_MS = 400;
export type Indicador = "ninguno" | "guardando" | "guardado";

const huella = (c: Pick<AppConfig, "ui" | "tts">) => JSON.stringify({ ui: c.ui, tts: c.tts });

/**
 * The indicator, and whether a save is still waiting for its delay. Unmounting drops a
 * waiting save; closing the window without unmounting it does not.
 */
export function useAutoguardado(copia: AppConfig | null): { indicador: Indicador; pendiente: MutableRefObject<boolean> } {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const [indicador, setIndicador] = useState<Indicador>("ninguno");
  const avisar = useRef(push);
  avisar.current = push;
  const pendiente = useRef(false);

  useEffect(() => {
    if (!copia) return;
    const guardada = useConfigStore.getState().config;
    if (huella(copia) === huella(guardada)) return;
    pendiente.current = true;
    const temporizador = setTimeout(async () => {
      pendiente.current = false;
      setIndicador("guardando");
      const actual = useConfigStore.getState().config;
      const ok = await useConfigStore.getState().save({ ...actual, ui: copia.ui, tts: copia.tts });
      if (ok) {
        setIndicador("guardado");
      } else {
        setIndicador("ninguno");
        tocar("cancel");
        if (!avisarFalloDeGuardado(falloAlGuardar(), null)) avisar.current({ title: t("toasts.settingsSaveFailed"), variant: "error" });
      }
    }, ESPERA_AUTOGUARDADO_MS);
    return () => {
      pendiente.current = false;
      clearTimeout(temporizador);
    };
  }, [copia, t]);

  return { indicador, pendiente };
}
