// Who else has a conversation open: coloured dots with initials, and a sentence naming them.
import { useTranslation } from "react-i18next";
import { ConTooltip } from "../../../ui/ConTooltip";
import { useAuthStore } from "../../../platform/stores/auth";
import { useAgenteSinConexion } from "../engine/useChat";
import { colorDe, nombreVisible, quienEsta, tintaDe, usePresenciaStore } from "./presence";

export function useQuienEsta(sessionId: string | null | undefined) {
  const personas = usePresenciaStore((s) => s.personas);
  const nombres = usePresenciaStore((s) => s.nombres);
  const yo = useAuthStore((s) => s.username);
  // Whoever was here last is not known to be while the agent cannot be reached.
  const sinConexion = useAgenteSinConexion();
  if (sinConexion) return [];
  return quienEsta(personas, sessionId, yo).map((u) => ({ usuario: u, nombre: nombreVisible(u, nombres), color: colorDe(u), tinta: tintaDe(u) }));
}

function Punto({ nombre, color, tinta }: { nombre: string; color: string; tinta: string }) {
  return (
    <ConTooltip label={nombre}>
      <span
        className="-ml-1 inline-grid size-4 place-items-center rounded-full text-[9px] font-semibold ring-2 ring-[var(--background)] first:ml-0"
        style={{ background: color, color: tinta }}
        data-persona={nombre}
      >
        {nombre.charAt(0).toUpperCase()}
      </span>
    </ConTooltip>
  );
}

/** In a session row: up to 3 dots; the label names everyone. */
export function PresenciaEnFila({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation("chat");
  const gente = useQuienEsta(sessionId);
  if (gente.length === 0) return null;
  const texto = t("presencia.aqui", { count: gente.length, nombres: gente.map((g) => g.nombre).join(", ") });
  return (
    <ConTooltip label={texto}>
      <span className="inline-flex items-center" aria-label={texto} data-presencia-fila>
        {gente.slice(0, 3).map((g) => (
          <Punto key={g.usuario} nombre={g.nombre} color={g.color} tinta={g.tinta} />
        ))}
      </span>
    </ConTooltip>
  );
}

/** Above the composer of the active conversation: up to 4 dots and who is here. */
export function QuienEstaAqui({ sessionId }: { sessionId: string | null }) {
  const { t } = useTranslation("chat");
  const gente = useQuienEsta(sessionId);
  if (gente.length === 0) return null;
  return (
    <div className="flex items-center gap-2 text-xs text-muted-foreground" data-quien-esta>
      <span className="inline-flex items-center">
        {gente.slice(0, 4).map((g) => (
          <Punto key={g.usuario} nombre={g.nombre} color={g.color} tinta={g.tinta} />
        ))}
      </span>
      <span>{t("presencia.aqui", { count: gente.length, nombres: gente.map((g) => g.nombre).join(", ") })}</span>
    </div>
  );
}
