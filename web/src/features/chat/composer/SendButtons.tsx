// The buttons at the end of the field: send; while a turn runs, stop, and steer or queue what was typed;
// the microphone when there is nothing to send.
import { ArrowUp, Mic, Square } from "lucide-react";
import { useTranslation } from "react-i18next";

export default function BotonesEnvio({
  running,
  hayContenido,
  puedeIndicar,
  grabable,
  onStop,
  enviar,
  grabar,
}: {
  running: boolean;
  hayContenido: boolean;
  puedeIndicar: boolean;
  grabable: boolean;
  onStop: () => void;
  enviar: () => void;
  grabar: () => Promise<void>;
}) {
  const { t } = useTranslation("chat");
  return (
    <div className="flex items-center gap-1">
      {running && hayContenido && (
        <>
          <button type="button" aria-label={t("composer.stop")} title={t("composer.stop")} onClick={onStop} className="grid size-7 place-items-center rounded-full border hover:bg-[var(--overlay)]">
            <Square className="size-3" aria-hidden />
          </button>
          <button
            type="button"
            onClick={enviar}
            className="flex h-8 items-center gap-1 rounded-full bg-primary px-3 text-xs text-primary-foreground"
          >
            {t(puedeIndicar ? "composer.sendSteer" : "composer.sendQueued")}
          </button>
        </>
      )}
      {running && !hayContenido && (
        <button type="button" onClick={onStop} className="flex h-8 items-center gap-1 rounded-full bg-destructive px-3 text-xs text-destructive-foreground">
          <Square className="size-3" aria-hidden /> {t("composer.stop")}
        </button>
      )}
      {!running && hayContenido && (
        <button type="button" aria-label={t("composer.send")} title={t("composer.send")} onClick={enviar} className="grid size-8 place-items-center rounded-full bg-primary text-primary-foreground">
          <ArrowUp className="size-4" aria-hidden />
        </button>
      )}
      {!running && !hayContenido &&
        (grabable ? (
          <button type="button" aria-label={t("composer.recordVoiceNote")} title={t("composer.recordVoiceNote")} onClick={() => void grabar()} className="grid size-8 place-items-center rounded-full hover:bg-[var(--overlay)]">
            <Mic className="size-4" aria-hidden />
          </button>
        ) : (
          <button type="button" disabled aria-label={t("composer.send")} className="grid size-8 place-items-center rounded-full bg-primary text-primary-foreground opacity-40">
            <ArrowUp className="size-4" aria-hidden />
          </button>
        ))}
    </div>
  );
}
