// The connection's face on the chat screen: the status dot at the foot of the sidebar, the
// offline card over the session list and the entry screen of the first load.
import { AnimatePresence, m } from "motion/react";
import { WifiOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { CaraAvatar } from "../../avatar";
import { ConTooltip } from "../../../ui/ConTooltip";
import { cn } from "../../../platform/cn";
import { useAuthStore } from "../../../platform/stores/auth";
import type { EndpointConfig } from "../../../platform/stores/configTypes";
import { useChat } from "../engine/useChat";
import { motorChat, type MotorChat } from "../engine/core";

export interface PropsConexion {
  alcanzable: boolean;
  reconectando: boolean;
  reconectar: () => void;
}

const servidor = (e: EndpointConfig | undefined) =>
  !e?.host ? "—" : e.standard_port || e.port == null ? e.host : `${e.host}:${e.port}`;

export function BotonConexion({ alcanzable, reconectando, reconectar }: PropsConexion) {
  const { t } = useTranslation("chat");
  const grupos = useAuthStore((s) => s.groups);
  const activo = useAuthStore((s) => s.activeGroupId);
  const grupo = grupos.find((g) => g.id === activo);
  const estado = alcanzable ? t("topbar.gatewayReachable") : t("topbar.gatewayOffline");
  const lineas = reconectando
    ? [t("topbar.checkingConnection")]
    : [
        estado,
        ...(grupo ? [grupo.name, `Dashboard: ${servidor(grupo.dashboard)}`, `Gateway: ${servidor(grupo.gateway)}`] : []),
        "",
        t("topbar.clickToReconnect"),
      ];
  return (
    <ConTooltip label={lineas.join("\n")}>
      <button
        type="button"
        aria-label={`${estado}. ${t("topbar.clickToReconnect")}`}
        onClick={reconectar}
        className="relative inline-grid size-6 place-items-center rounded-full hover:bg-[var(--overlay)]"
        data-conexion={reconectando ? "reconectando" : alcanzable ? "conectado" : "sin-conexion"}
      >
        <span
          className={cn(
            "size-2.5 rounded-full",
            reconectando ? "animate-ping-breve bg-warning" : alcanzable ? "bg-success" : "animate-pulso-breve bg-destructive",
          )}
        />
      </button>
    </ConTooltip>
  );
}

/**
 * Over the session list while the agent is not known to be reachable. Whether it answered at
 * some time since the page started (losing it then interrupted something) is read here, not by
 * the screen: it turns true at the start's first answer, and the whole screen would render
 * again for a line only this card shows.
 */
export function TarjetaSinConexion({ alcanzable, reconectando, reconectar, motor = motorChat }: PropsConexion & { motor?: MotorChat }) {
  const { t } = useTranslation("chat");
  const alcanzadoAntes = useChat((e) => e.alcanzadoAntes, motor);
  if (alcanzable) return null;
  return (
    <div className="mx-2 mb-2 rounded-lg border border-destructive p-3 text-sm" role="status" data-sin-conexion>
      <div className="flex items-center gap-2 font-medium">
        <WifiOff aria-hidden className="size-4" />
        {t("topbar.gatewayOffline")}
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{t(alcanzadoAntes ? "topbar.offlineHint" : "topbar.offlineHintInicio")}</p>
      <button
        type="button"
        disabled={reconectando}
        onClick={reconectar}
        className="mt-2 rounded-md border px-2.5 py-1 text-xs hover:bg-[var(--overlay)] disabled:opacity-60"
      >
        {reconectando ? t("topbar.reconnecting") : t("topbar.reconnect")}
      </button>
    </div>
  );
}

/** Covers the chat while the first load lasts. */
export function PantallaEntrada({ visible }: { visible: boolean }) {
  const { t } = useTranslation("chat");
  return (
    <AnimatePresence>
      {visible && (
        <m.div
          key="entrada"
          initial={{ opacity: 1 }}
          exit={{ opacity: 0, transition: { duration: 0.45 } }}
          className="absolute inset-0 z-50 grid place-items-center bg-background"
          data-pantalla-entrada
        >
          <div className="flex flex-col items-center gap-3">
            <div className="animate-pulse">
              <CaraAvatar size={64} estado="searching" />
            </div>
            <div className="text-sm text-muted-foreground">{t("entrada.preparando")}</div>
            <div className="h-1 w-40 overflow-hidden rounded-full bg-muted">
              <div className="h-full w-1/3 animate-pulse rounded-full bg-primary" />
            </div>
          </div>
        </m.div>
      )}
    </AnimatePresence>
  );
}
