import { Loader2, Square, Volume2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toggle, useTtsStore } from "./tts";

/** The message action that reads a reply aloud, or stops it while it plays or loads. */
export default function BotonLeerEnVoz({ texto, messageId }: { texto: string; messageId: string }) {
  const { t } = useTranslation("chat");
  const cargando = useTtsStore((s) => s.loadingMessageId === messageId);
  const sonando = useTtsStore((s) => s.activeMessageId === messageId && s.isPlaying);
  const activo = cargando || sonando;
  const etiqueta = t(activo ? "actions.stopSpeak" : "actions.speak");
  return (
    <button
      type="button"
      title={etiqueta}
      aria-label={etiqueta}
      aria-pressed={activo}
      data-leer-en-voz={cargando ? "cargando" : sonando ? "sonando" : "parado"}
      onClick={() => toggle(texto, messageId)}
      className="grid size-7 place-items-center rounded-md text-muted-foreground hover:bg-[var(--overlay)]"
    >
      {cargando ? (
        <Loader2 className="size-3.5 animate-spin" aria-hidden />
      ) : sonando ? (
        <Square className="size-3.5" aria-hidden />
      ) : (
        <Volume2 className="size-3.5" aria-hidden />
      )}
    </button>
  );
}
