// The row that replaces the field while a voice note is recorded: time, level bars, discard and send.
import { ArrowUp, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { alturaBarra, FACTORES_BARRAS, type Grabador } from "./audioRecorder";

export default function FilaGrabando({ grabador, desde, descartar, enviar }: { grabador: Grabador; desde: number; descartar: () => void; enviar: () => void }) {
  const { t } = useTranslation("chat");
  const [nivel, setNivel] = useState(0);
  const [segundos, setSegundos] = useState(0);
  useEffect(() => {
    let cuadro = 0;
    const paso = () => {
      setNivel(grabador.nivel());
      cuadro = requestAnimationFrame(paso);
    };
    cuadro = requestAnimationFrame(paso);
    const reloj = setInterval(() => setSegundos(Math.floor((performance.now() - desde) / 1000)), 500);
    return () => {
      cancelAnimationFrame(cuadro);
      clearInterval(reloj);
    };
  }, [grabador, desde]);
  return (
    <div className="flex flex-1 items-center gap-2 px-2 py-2 text-sm" data-grabando>
      <span className="size-2.5 animate-pulso-breve rounded-full bg-destructive" aria-hidden />
      <span className="tabular-nums">{`${Math.floor(segundos / 60)}:${String(segundos % 60).padStart(2, "0")}`}</span>
      <span className="flex-1 text-muted-foreground">{t("composer.recordingVoiceNote")}</span>
      <span className="flex items-end gap-0.5" aria-hidden>
        {FACTORES_BARRAS.map((f, i) => (
          <span key={i} className="w-1 rounded bg-primary" style={{ height: alturaBarra(nivel, f) }} />
        ))}
      </span>
      <button type="button" aria-label={t("composer.cancelVoiceNote")} title={t("composer.cancelVoiceNote")} onClick={descartar} className="rounded p-1.5 hover:bg-[var(--overlay)]">
        <Trash2 className="size-4" aria-hidden />
      </button>
      <button type="button" aria-label={t("composer.sendVoiceNote")} title={t("composer.sendVoiceNote")} onClick={enviar} className="rounded-full bg-primary p-1.5 text-primary-foreground">
        <ArrowUp className="size-4" aria-hidden />
      </button>
    </div>
  );
}
