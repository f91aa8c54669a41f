// Pages of the activity record, fetched once the block that shows them is first opened,
// and the collapsible block that lists them.
import { useInfiniteQuery } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, Loader2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invocar_comando } from "../../../platform/ipc/client";
import type { EventoActividad, PaginaActividad } from "./activity";

export const EVENTOS_POR_PAGINA = 50;

function usePaginasActividad(clave: string, activo: boolean, tipo?: string) {
  return useInfiniteQuery({
    queryKey: [clave],
    queryFn: ({ pageParam }) =>
      invocar_comando<PaginaActividad | null>("leer_actividad", {
        cursor: pageParam,
        limite: EVENTOS_POR_PAGINA,
        ...(tipo ? { tipo } : {}),
      }),
    initialPageParam: null as number | null,
    getNextPageParam: (ultima) => (ultima && typeof ultima.siguiente === "number" ? ultima.siguiente : undefined),
    enabled: activo,
    staleTime: 60_000,
  });
}

/**
 * A collapsed block over pages of the record; a server without the record answers null and
 * the block disappears. `lineas` turns the loaded events into list items (none: empty).
 */
export function BloqueActividad({ datos, clave, tipo, titulo, ayuda, vacio, lineas }: {
  datos: string;
  clave: string;
  tipo?: string;
  titulo: string;
  ayuda: string;
  vacio: string;
  lineas: (eventos: EventoActividad[]) => ReactNode[];
}) {
  const { t } = useTranslation("settings");
  const [abierto, setAbierto] = useState(false);
  const q = usePaginasActividad(clave, abierto, tipo);
  if (q.data && q.data.pages[0] === null) return null;
  const items = lineas((q.data?.pages ?? []).flatMap((p) => p?.eventos ?? []));
  const Chevron = abierto ? ChevronDown : ChevronRight;
  return (
    <section className="flex flex-col gap-2" data-bloque-cuenta={datos}>
      <button type="button" className="flex items-center gap-2 text-left" aria-expanded={abierto} onClick={() => setAbierto(!abierto)}>
        <Chevron className="size-4" aria-hidden />
        <span className="font-semibold">{titulo}</span>
      </button>
      <p className="text-sm opacity-70">{ayuda}</p>
      {abierto &&
        (q.isLoading ? (
          <Loader2 className="size-4 animate-spin" aria-label={t("sesiones.cargando")} />
        ) : q.isError ? (
          <p className="text-sm text-red-600">{t("miActividad.error")}</p>
        ) : items.length === 0 ? (
          <p className="text-sm">{vacio}</p>
        ) : (
          <>
            <ul className="flex max-h-80 flex-col gap-1 overflow-y-auto">{items}</ul>
            {q.hasNextPage && (
              <button type="button" className="self-start text-sm underline" disabled={q.isFetchingNextPage}
                onClick={() => void q.fetchNextPage()}>
                {t("miActividad.masAntiguos")}
              </button>
            )}
          </>
        ))}
    </section>
  );
}
