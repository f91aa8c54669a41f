// Under the conversation: why the last turn failed, or that the user stopped it, with a retry.
import { AlertTriangle, RotateCcw, WifiOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { motorChat, textoDeError, type MotorChat } from "../engine/core";
import { useChat } from "../engine/useChat";
import type { RunState } from "../engine/types";

export default function AvisoTurno({ run, motor = motorChat }: { run: RunState; motor?: MotorChat }) {
  const { t } = useTranslation("chat");
  const enviando = useChat((e) => e.enviando, motor);
  // The same failure after "Reintentar" would look like a card that never went away: it comes
  // in again and says how many times it happened.
  const [veces, setVeces] = useState(1);
  const ultimo = useRef<string | null>(null);
  const reintentado = useRef(false);
  useEffect(() => {
    if (!run.errorMessage) return;
    const repetido = reintentado.current && run.errorMessage === ultimo.current;
    ultimo.current = run.errorMessage;
    reintentado.current = false;
    setVeces((v) => (repetido ? v + 1 : 1));
  }, [run.errorMessage]);
  if (!run.errorMessage && !run.cancelled) return null;
  const puedeReintentar = !!motor.textoParaReintentar();
  return (
    <div
      key={veces}
      role={run.errorMessage ? "alert" : "status"}
      data-aviso-turno={run.errorMessage ? "error" : "cancelado"}
      data-veces={run.errorMessage ? veces : undefined}
      className="fade-in flex items-start gap-2 rounded-lg border p-3 text-sm"
    >
      {run.errorMessage && <AlertTriangle aria-hidden className="mt-0.5 size-4 shrink-0 text-destructive" />}
      <span className="flex-1">
        {run.errorMessage ? textoDeError(run.errorMessage) : t("conversation.cancelledNotice")}
        {run.errorMessage && veces > 1 && (
          <span className="ml-1.5 rounded bg-[var(--overlay)] px-1 text-xs text-muted-foreground" data-veces-fallo>
            {t("activity.veces", { count: veces })}
          </span>
        )}
      </span>
      {puedeReintentar && (
        <button
          type="button"
          disabled={enviando}
          className="inline-flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-[var(--overlay)]"
          onClick={() => {
            reintentado.current = true;
            motor.retry();
          }}
        >
          <RotateCcw aria-hidden className="size-3.5" />
          {t("conversation.retry")}
        </button>
      )}
    </div>
  );
}

/**
 * In place of the running turn's activity while the connection watch finds the agent
 * unreachable. It goes when the agent is back: the turn goes on if the agent kept it, or ends
 * with its own notice if it did not.
 */
export function AvisoTurnoSinConexion() {
  const { t } = useTranslation("chat");
  return (
    <div role="status" data-aviso-turno="sin-conexion" className="fade-in flex items-start gap-2 rounded-lg border p-3 text-sm">
      <WifiOff aria-hidden className="mt-0.5 size-4 shrink-0 text-destructive" />
      <span className="flex-1">
        <span className="font-medium">{t("topbar.disconnectedTitle")}</span> {t("topbar.disconnectedDesc")}
      </span>
    </div>
  );
}
