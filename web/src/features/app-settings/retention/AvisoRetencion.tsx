// The retention note under the composer's attachments: attached files land in the work
// folder, which the server empties after some days without changes.
import { useQuery } from "@tanstack/react-query";
import { Clock } from "lucide-react";
import { useTranslation } from "react-i18next";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { PoliticaRetencion } from "./types";

/** Shared by everyone who shows a retention note, so one answer serves them all for a minute. */
export function useRetencion(activa: boolean) {
  return useQuery({
    queryKey: CLAVES.retencionArchivos,
    queryFn: () => invocar_comando<PoliticaRetencion | null>("politica_retencion"),
    staleTime: 60_000,
    retry: false,
    enabled: activa,
    meta: { background: true },
  });
}

/** The text key and its values for the composer, or null when nothing is to be said. */
export function avisoDeAdjuntos(politica: PoliticaRetencion | null | undefined): { clave: string; days?: number } | null {
  if (!politica) return null;
  if (politica.enabled) return { clave: "retencion.avisoAdjuntos", days: politica.days };
  return { clave: "retencion.pendienteActivacion" };
}

export default function AvisoRetencionAdjuntos({ hayAdjuntos }: { hayAdjuntos: boolean }) {
  const { t } = useTranslation("chat");
  const { data } = useRetencion(hayAdjuntos);
  const aviso = hayAdjuntos ? avisoDeAdjuntos(data) : null;
  if (!aviso) return null;
  return (
    <p className="mb-2 flex items-start gap-1.5 text-xs text-muted-foreground" data-aviso-retencion>
      <Clock className="mt-0.5 size-3.5 shrink-0" aria-hidden />
      <span>{t(aviso.clave, { days: aviso.days })}</span>
    </p>
  );
}
