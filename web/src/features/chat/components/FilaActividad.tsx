// While a turn runs and no text has come yet: the avatar, the trail of steps and the chip
// that says what the agent is doing now, with how long it has been at it.
import { Check, Code2, FileText, Globe, Image as IconoImagen, Search, Sparkles, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CaraAvatar } from "../../avatar";
import { GeneratedImageCard } from "../../conversations";
import type { EstadoAvatar } from "../../../platform/stores/avatarMood";
import { clave_de_etiqueta, duracion } from "../engine/activity";
import { reloj } from "../engine/clock";
import type { ActivityStep, RunState } from "../engine/types";

const ICONOS: Record<string, typeof Globe> = { globe: Globe, file: FileText, search: Search, code: Code2, imagen: IconoImagen };

/** Seconds that tick on the chat clock. */
function useAhora(activo: boolean, cadaMs = 1000): number {
  const [ahora, setAhora] = useState(() => reloj().ahora());
  useEffect(() => {
    if (!activo) return;
    setAhora(reloj().ahora());
    const id = reloj().cada(cadaMs, () => setAhora(reloj().ahora()));
    return () => reloj().cancelar(id);
  }, [activo, cadaMs]);
  return ahora;
}

function Etiqueta({ paso }: { paso: ActivityStep }) {
  const { t } = useTranslation("chat");
  const [clave, valores] = clave_de_etiqueta(paso);
  return <>{t(clave, valores)}</>;
}

export interface PropsFilaActividad {
  run: RunState;
  animo: EstadoAvatar;
  /** Shown instead of the trail while an image is being made; the generated-image card by default. */
  marcadorImagen?: (prompt: string) => ReactNode;
}

/** Shown only while a turn runs without text, per the run state's rules. */
export function debeMostrarFilaActividad(run: RunState): boolean {
  if (run.runId === null || run.text) return false;
  const nadaMas = run.awaitingApprovals.length === 0 && !run.errorMessage;
  return nadaMas || run.currentActivity !== null || run.pasos.length > 0;
}

const marcadorPorDefecto = (prompt: string) => <GeneratedImageCard prompt={prompt} />;

export default function FilaActividad({ run, animo, marcadorImagen = marcadorPorDefecto }: PropsFilaActividad) {
  const { t } = useTranslation("chat");
  const [desplegada, setDesplegada] = useState(false);
  const [aparecio] = useState(() => reloj().ahora());
  const ahora = useAhora(true);
  const pasos = run.pasos;
  const ultimo = pasos[pasos.length - 1];
  const actual = ultimo && !ultimo.hecho ? ultimo : null;
  const anteriores = actual ? pasos.slice(0, -1) : pasos;
  const ocultos = Math.max(0, anteriores.length - 2);
  const listados = desplegada ? anteriores : anteriores.slice(-2);
  const tipo = run.currentActivity?.type ?? "thinking";
  const Icono = ICONOS[tipo] ?? Sparkles;

  if (tipo === "imagen") {
    return (
      <div className="flex items-start gap-3" data-fila-actividad>
        <CaraAvatar size={32} estado={animo} />
        {marcadorImagen(ultimo?.objeto ?? t("activity.image"))}
      </div>
    );
  }

  return (
    <div className="flex items-start gap-3" data-fila-actividad>
      <CaraAvatar size={32} estado={animo} />
      <div className="flex min-w-0 flex-col gap-1 text-sm">
        {ocultos > 0 && (
          <button
            type="button"
            className="self-start text-xs text-muted-foreground underline-offset-2 hover:underline"
            onClick={() => setDesplegada((d) => !d)}
          >
            {desplegada ? t("activity.ocultarPasos") : t("activity.pasosAnteriores", { count: ocultos })}
          </button>
        )}
        {listados.map((p) => (
          <div key={p.id} className="flex items-center gap-1.5 text-muted-foreground" data-paso={p.clave} data-hecho={p.hecho}>
            {p.fallo ? <X aria-hidden className="size-3.5 text-destructive" /> : <Check aria-hidden className="size-3.5 text-success" />}
            <span className="truncate">
              <Etiqueta paso={p} />
            </span>
            {p.veces > 1 && <span className="text-xs">{t("activity.veces", { count: p.veces })}</span>}
          </div>
        ))}
        <div
          className="inline-flex items-center gap-1.5 self-start rounded-full border px-2.5 py-1"
          data-actividad-actual
          role="status"
        >
          {/* Each new step pulses a few times as it begins, then its icon holds still. */}
          <Icono key={run.currentActivity?.label ?? ""} aria-hidden className="size-3.5 shrink-0 animate-pulso-breve" />
          <span className="truncate">{run.currentActivity?.label ?? t("activity.thinking")}</span>
          {actual && actual.veces > 1 && <span className="text-xs text-muted-foreground">×{actual.veces}</span>}
          <span className="text-xs tabular-nums text-muted-foreground">{duracion(ahora - (actual?.desde ?? aparecio))}</span>
        </div>
      </div>
    </div>
  );
}
