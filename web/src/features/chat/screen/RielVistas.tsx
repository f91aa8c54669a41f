// The views of the chat screen: the conversation and the work panels, with their counters.
import { Bot, CalendarClock, ChevronsDownUp, ChevronsUpDown, FolderOpen, Globe, KanbanSquare, KeyRound, MessageSquare, NotebookPen } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ConTooltip } from "../../../ui/ConTooltip";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { cn } from "../../../platform/cn";
import { useResponsiveLayout } from "../../../ui/shared/useResponsiveLayout";
import { useQuery } from "@tanstack/react-query";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import { useVozedavStore } from "../../notes";
import { useRutinasVigiladas } from "../../routines";

/** Below this page height the labelled list would leave the conversations no room: the rail shows folded. */
export const ALTO_RIEL_DESPLEGADO = 560;

export type Vista = "chat" | "ajustes" | "automatizaciones" | "archivos" | "espacios" | "kanban" | "vault" | "recetas";
export type ItemRiel = Exclude<Vista, "ajustes"> | "navegador";

const ITEMS: { id: ItemRiel; Icono: typeof Bot }[] = [
  { id: "chat", Icono: MessageSquare },
  { id: "automatizaciones", Icono: CalendarClock },
  { id: "archivos", Icono: FolderOpen },
  { id: "espacios", Icono: NotebookPen },
  { id: "kanban", Icono: KanbanSquare },
  { id: "vault", Icono: KeyRound },
  { id: "recetas", Icono: Bot },
  { id: "navegador", Icono: Globe },
];

// The views' counters are read here, not by the screen: each of their answers (the routines,
// the vault's credentials, the boards and notes) would otherwise render the whole chat screen
// again, and at the start they come in while its first frame is being drawn.
function useContadores(sesiones: number, archivos: number, alcanzable: boolean): Partial<Record<ItemRiel, number>> {
  const rutinas = useRutinasVigiladas();
  const vault = useQuery({
    queryKey: CLAVES.vaultCredentials,
    queryFn: () => invocar_comando<unknown[]>("list_vault_credentials"),
    enabled: alcanzable,
    staleTime: 5 * 60_000,
    retry: false,
    meta: { background: true },
  });
  const abiertas = useVozedavStore((s) => s.tasks.reduce((n, t) => (t.columnId === "done" ? n : n + 1), 0));
  const notas = useVozedavStore((s) => s.notes.length);
  return {
    chat: sesiones,
    archivos,
    kanban: abiertas,
    espacios: notas,
    automatizaciones: Array.isArray(rutinas.data) ? rutinas.data.length : 0,
    vault: Array.isArray(vault.data) ? vault.data.length : 0,
  };
}

export default function RielVistas({
  actual,
  sesiones,
  archivos,
  alcanzable,
  elegir,
}: {
  actual: Vista;
  /** Conversations in the list and files of the open one: the screen has them already. */
  sesiones: number;
  archivos: number;
  alcanzable: boolean;
  elegir: (v: ItemRiel) => void;
}) {
  const contadores = useContadores(sesiones, archivos, alcanzable);
  const { t, i18n } = useTranslation("chat");
  const [elegidoPlegado, setPlegado] = useState(() => leerLocal(CLAVES_LOCALES.navegacionPlegada) === "1");
  // Folded by a short page, the user's own choice is kept for a taller one, and there is nothing to unfold.
  const bajo = useResponsiveLayout().height < ALTO_RIEL_DESPLEGADO;
  const plegado = elegidoPlegado || bajo;
  const plegar = () => {
    escribirLocal(CLAVES_LOCALES.navegacionPlegada, elegidoPlegado ? "0" : "1");
    setPlegado(!elegidoPlegado);
  };
  return (
    <nav className="px-2 pb-2" aria-label={t("navegacion.conversaciones")} data-riel={plegado ? "plegado" : "abierto"}>
      <div className="flex items-center justify-between px-1 pb-1 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground">
        <span>{t("navegacion.conversaciones")}</span>
        {!bajo && <button type="button" onClick={plegar} aria-label={t(plegado ? "navegacion.desplegar" : "navegacion.plegar")} title={t(plegado ? "navegacion.desplegar" : "navegacion.plegar")}>
          {plegado ? <ChevronsUpDown className="size-3.5" aria-hidden /> : <ChevronsDownUp className="size-3.5" aria-hidden />}
        </button>}
      </div>
      <ul className={plegado ? "flex flex-wrap gap-0.5" : "flex flex-col gap-0.5"}>
        {ITEMS.map(({ id, Icono }) => {
          const marcado = id === actual;
          const n = contadores[id] ?? 0;
          const etiqueta = t(`navegacion.${id}`);
          // "Vault" is the English word in every language: a screen reader says it as one.
          const lang = id === "vault" && i18n.language !== "en" ? "en" : undefined;
          const boton = (
            <button
              type="button"
              aria-current={marcado ? "page" : undefined}
              aria-label={plegado ? etiqueta : undefined}
              lang={plegado ? lang : undefined}
              data-vista={id}
              onClick={() => elegir(id)}
              className={cn(
                "flex items-center gap-2 rounded-md text-sm hover:bg-[var(--overlay)]",
                plegado ? "relative size-8 justify-center" : "w-full px-2 py-1",
                marcado && "bg-[var(--surface-active-item)] font-medium",
              )}
            >
              <Icono className="size-4 shrink-0" aria-hidden />
              {!plegado && <span className="flex-1 text-left" lang={lang}>{etiqueta}</span>}
              {n > 0 && (
                <span className={cn("rounded-full bg-[var(--overlay-strong)] px-1.5 text-[10px]", plegado && "absolute -right-1 -top-1")} data-contador={id}>
                  {n}
                </span>
              )}
            </button>
          );
          return <li key={id}>{plegado ? <ConTooltip label={etiqueta}>{boton}</ConTooltip> : boton}</li>;
        })}
      </ul>
    </nav>
  );
}
