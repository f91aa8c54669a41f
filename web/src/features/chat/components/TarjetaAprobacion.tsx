// An approval request of the running turn: the user answers once, for the conversation, or no.
import { ShieldAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cleanAgentPaths } from "../../conversations";
import { motorChat, type MotorChat } from "../engine/core";
import type { PendingApproval } from "../engine/types";
import { useAgenteSinConexion } from "../engine/useChat";

export interface PropsTarjetaAprobacion {
  sessionId: string;
  aprobacion: PendingApproval;
  /** Cleans agent paths out of the command before showing it (the agent's own work area by default). */
  limpiarComando?: (texto: string) => string;
  motor?: MotorChat;
}

export default function TarjetaAprobacion({ sessionId, aprobacion, limpiarComando = cleanAgentPaths, motor = motorChat }: PropsTarjetaAprobacion) {
  const { t } = useTranslation("chat");
  const [respondida, setRespondida] = useState(false);
  // The turn that asks cannot be answered while the agent is away.
  const sinConexion = useAgenteSinConexion(motor);
  const bloqueada = respondida || sinConexion;
  const [detalle, setDetalle] = useState(false);
  const [conMotivo, setConMotivo] = useState(false);
  const [motivo, setMotivo] = useState("");
  const campo = useRef<HTMLTextAreaElement>(null);
  const comando = limpiarComando(aprobacion.command).trim();
  const ofrece = (c: string) => aprobacion.choices.includes(c);

  useEffect(() => {
    if (conMotivo) campo.current?.focus();
  }, [conMotivo]);

  const responder = (eleccion: string) => {
    if (bloqueada) return;
    setRespondida(true);
    if (eleccion === "deny") motor.sonar("cancel");
    else motor.sonar("send");
    void motor.responderAprobacion(sessionId, aprobacion, eleccion, eleccion === "deny" ? motivo : undefined);
  };

  // On a short page (a small window under a desktop's text scaling) the card tightens, so the
  // conversation above it keeps most of its height.
  const boton = "rounded-md border px-3 py-1.5 text-sm hover:bg-[var(--overlay)] disabled:opacity-50 ventana-baja:px-2 ventana-baja:py-1 ventana-baja:text-xs";
  return (
    <section role="alertdialog" aria-label={t("approval.titulo")} className="rounded-lg border border-warning p-3 ventana-baja:px-2.5 ventana-baja:py-2" data-aprobacion={aprobacion.requestId}>
      <div className="flex items-start gap-2">
        <ShieldAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-warning" />
        <div className="min-w-0 flex-1">
          <div className="font-medium ventana-baja:text-sm">{t("approval.titulo")}</div>
          <p className="text-sm text-muted-foreground ventana-baja:text-xs">{t("approval.explicacion")}</p>
          {comando && (
            <>
              <button type="button" className="mt-1 text-xs underline-offset-2 hover:underline" onClick={() => setDetalle((d) => !d)}>
                {detalle ? t("approval.ocultarDetalle") : t("approval.verDetalle")}
              </button>
              {detalle && (
                <pre className="mt-1 max-h-40 overflow-auto rounded bg-muted p-2 font-mono text-xs whitespace-pre-wrap" data-comando>
                  {comando}
                </pre>
              )}
            </>
          )}
          {conMotivo && (
            <textarea
              ref={campo}
              rows={2}
              maxLength={500}
              value={motivo}
              onChange={(e) => setMotivo(e.target.value)}
              placeholder={t("approval.motivoPlaceholder")}
              className="mt-2 w-full resize-none rounded-md border bg-transparent p-2 text-sm"
            />
          )}
          <div className="mt-2 flex flex-wrap items-center gap-2 ventana-baja:mt-1.5 ventana-baja:gap-1.5">
            {ofrece("deny") && !conMotivo && (
              <button type="button" disabled={bloqueada} className="mr-auto text-xs underline-offset-2 hover:underline" onClick={() => setConMotivo(true)}>
                {t("approval.denyConMotivo")}
              </button>
            )}
            {ofrece("deny") && (
              <button type="button" disabled={bloqueada} className={boton} onClick={() => responder("deny")}>
                {t("approval.deny")}
              </button>
            )}
            {ofrece("session") && (
              <button type="button" disabled={bloqueada} className={boton} onClick={() => responder("session")}>
                {t("approval.session")}
              </button>
            )}
            {ofrece("once") && (
              <button type="button" disabled={bloqueada} className={boton + " border-primary"} onClick={() => responder("once")}>
                {t("approval.once")}
              </button>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
