// Above the composer: the text held while offline and the text waiting for the turn to end.
import { Clock, WifiOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { motorChat, type MotorChat } from "../engine/core";
import { useChat } from "../engine/useChat";

export default function BarrasEspera({ sessionId, motor = motorChat }: { sessionId: string | null; motor?: MotorChat }) {
  const { t } = useTranslation("chat");
  const cola = useChat((e) => (sessionId ? e.colas[sessionId] : undefined), motor);
  const sinRed = useChat((e) => (sessionId ? e.sinRed[sessionId] : undefined), motor);
  if (!sessionId || (!cola && !sinRed)) return null;
  const barra = (Icono: typeof Clock, texto: string, cual: "cola" | "sinRed") => (
    <div className="flex items-center gap-2 rounded-md border px-3 py-1.5 text-xs" data-espera={cual}>
      <Icono aria-hidden className="size-3.5 shrink-0" />
      <span className="min-w-0 flex-1 truncate">{texto}</span>
      <button type="button" className="rounded px-1.5 py-0.5 hover:bg-[var(--overlay)]" onClick={() => motor.cancelarEspera(sessionId, cual)}>
        {t("composer.queuedCancel")}
      </button>
    </div>
  );
  return (
    <div className="flex flex-col gap-1">
      {sinRed && barra(WifiOff, t("composer.pendienteSinRed", { text: sinRed }), "sinRed")}
      {cola && barra(Clock, t("composer.queuedNotice", { text: cola }), "cola")}
    </div>
  );
}
