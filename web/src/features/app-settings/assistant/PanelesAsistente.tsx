// The two panels the settings add to the assistant editor: the floating avatar and the
// first-use wizard ("general"), and the read-aloud voice ("voz").
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../../platform/i18n/opcional";
import { useCopiaAjustes } from "../workingCopy";
import { Fila } from "../SeccionInterfaz";
import Switch from "../../../ui/shared/Switch";
import { ES_ESCRITORIO } from "../../../platform/platform";
import { AbrirDeNuevo } from "../../onboarding";
import { useConfigStore } from "../../../platform/stores/config";
import { configPorDefecto } from "../../../platform/stores/configTypes";
import { ID_PRUEBA, speak, stop, useTtsStore, TTS_VOICES, VOZ_POR_DEFECTO } from "../../read-aloud";

export const VELOCIDADES = [
  { rate: "-20%", factor: "0.8x", clave: "muyLenta" },
  { rate: "-10%", factor: "0.9x", clave: "lenta" },
  { rate: "+0%", factor: "1.0x", clave: "normal" },
  { rate: "+15%", factor: "1.15x", clave: "rapida" },
  { rate: "+30%", factor: "1.3x", clave: "muyRapida" },
] as const;

/** The region of a voice ("es-MX" → "México") in the page's language; Valencian reads the Catalan names. */
export function regionDeVoz(locale: string, idioma: string): string {
  const region = locale.split("-").slice(1).join("-");
  if (!region) return "";
  try {
    return new Intl.DisplayNames([idioma === "ca-valencia" ? "ca" : idioma], { type: "region" }).of(region) ?? region;
  } catch {
    return region;
  }
}

export function PanelGeneral() {
  const { t } = useTranslation("settings");
  const activo = useConfigStore((s) => s.config.avatar_widget.enabled);
  return (
    <div className="flex flex-col" data-panel-general>
      {ES_ESCRITORIO && (
        <Fila titulo={t("fields.avatarWidgetEnabled")} ayuda={t("fields.avatarWidgetEnabledDesc")}>
          <Switch checked={activo} aria-label={t("fields.avatarWidgetEnabled")}
            onCheckedChange={(v) => void useConfigStore.getState().setAvatarWidgetEnabled(v)} />
        </Fila>
      )}
      <AbrirDeNuevo />
    </div>
  );
}

export function PanelVoz() {
  const { t, i18n } = useTranslation("settings");
  const trabajo = useCopiaAjustes();
  const copia = trabajo?.copia ?? null;
  const reproduciendo = useTtsStore((s) => s.activeMessageId === ID_PRUEBA && s.isPlaying);
  const cargando = useTtsStore((s) => s.loadingMessageId === ID_PRUEBA);
  const tts = copia?.tts ?? configPorDefecto().tts;
  const voz = tts.voice || VOZ_POR_DEFECTO;
  const rate = tts.rate || "+0%";
  const cambiar = (cambio: Partial<typeof tts>) => trabajo?.cambiarTts(cambio);

  const probar = () => {
    if (reproduciendo || cargando) {
      stop();
      return;
    }
    const nombre = TTS_VOICES.find((v) => v.id === voz)?.name ?? "Kav";
    void speak(t("fields.ttsSample", { voice: nombre }), ID_PRUEBA, { voice: voz, rate });
  };

  return (
    <div className="flex flex-col" data-panel-voz>
      <h4 className="text-sm font-semibold opacity-80">{t("personalizacion.pestanas.voz")}</h4>
      <Fila titulo={t("fields.ttsVoice")}>
        <select aria-label={t("fields.ttsVoice")} value={voz} disabled={!copia} onChange={(e) => cambiar({ voice: e.target.value })}
          className="max-w-[22rem] rounded-md border bg-transparent px-2 py-1 text-sm">
          {TTS_VOICES.map((v) => (
            <option key={v.id} value={v.id}>
              {`${v.name} (${regionDeVoz(v.locale, i18n.language)}) — ${textoOpcional(t, `voces.${v.id}`)}`}
            </option>
          ))}
        </select>
      </Fila>
      <Fila titulo={t("fields.ttsSpeed")}>
        <select aria-label={t("fields.ttsSpeed")} value={rate} disabled={!copia} onChange={(e) => cambiar({ rate: e.target.value })}
          className="rounded-md border bg-transparent px-2 py-1 text-sm">
          {VELOCIDADES.map((v) => (
            <option key={v.rate} value={v.rate}>{`${v.factor} (${t(`fields.ttsVelocidades.${v.clave}`)})`}</option>
          ))}
        </select>
        <button type="button" onClick={probar} data-probar-voz className="rounded-md border px-2.5 py-1 text-sm">
          {cargando ? t("fields.ttsTesting") : reproduciendo ? t("fields.ttsStop") : t("fields.ttsTestVoice")}
        </button>
      </Fila>
      <Fila titulo={t("fields.ttsAutoPlay")} ayuda={t("fields.ttsAutoPlayDesc")}>
        <Switch checked={tts.auto_play === true} disabled={!copia} aria-label={t("fields.ttsAutoPlay")} onCheckedChange={(v) => cambiar({ auto_play: v })} />
      </Fila>
    </div>
  );
}
