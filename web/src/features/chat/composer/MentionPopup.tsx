// The "@" list: agent files of the conversation and files of the user's work folders.
import { useQuery } from "@tanstack/react-query";
import { FileText, FolderOpen, HardDrive, ListChecks, StickyNote } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { ArchivoAgente } from "../../conversations";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import { cn } from "../../../platform/cn";

export interface MentionItem {
  id: string;
  title: string;
  type: "note" | "folder" | "task" | "file" | "local";
  detail: string;
  path?: string;
  carpetaId?: string;
  rutaRelativa?: string;
}

interface AciertoCarpeta {
  carpeta_id: string;
  carpeta: string;
  ruta_relativa: string;
  nombre: string;
}

const TIPOS: Record<MentionItem["type"], string> = { note: "note", folder: "folder", task: "task", file: "file", local: "local" };
const ICONOS = { note: StickyNote, folder: FolderOpen, task: ListChecks, file: FileText, local: HardDrive };

export function candidatosDeArchivos(archivos: ArchivoAgente[]): MentionItem[] {
  const vistos = new Set<string>();
  return archivos.flatMap((a) => {
    if (vistos.has(a.path)) return [];
    vistos.add(a.path);
    return [{ id: `file-${a.path}`, title: a.name || a.path.split("/").pop() || a.path, type: "file" as const, detail: a.path, path: a.path }];
  });
}

export function filtrarCandidatos(candidatos: MentionItem[], consulta: string): MentionItem[] {
  const q = consulta.trim().toLowerCase();
  const lista = q ? candidatos.filter((c) => c.title.toLowerCase().includes(q) || c.detail.toLowerCase().includes(q)) : candidatos;
  return lista.slice(0, 8);
}

/** Every item the list offers for a query, in order. */
export function useMenciones(consulta: string, candidatos: MentionItem[]): MentionItem[] {
  const q = consulta.trim();
  const carpetas = useQuery({
    queryKey: CLAVES.buscarCarpetas(q),
    queryFn: () => invocar_comando<AciertoCarpeta[]>("buscar_en_carpetas", { filtro: q }),
    enabled: q.length >= 2,
    staleTime: 30_000,
    retry: false,
    meta: { background: true },
  });
  const locales: MentionItem[] =
    q.length >= 2 && Array.isArray(carpetas.data)
      ? carpetas.data.slice(0, 8).map((h) => ({
          id: `local-${h.carpeta_id}-${h.ruta_relativa}`,
          title: h.nombre,
          type: "local" as const,
          detail: `${h.carpeta} · ${h.ruta_relativa}`,
          carpetaId: h.carpeta_id,
          rutaRelativa: h.ruta_relativa,
        }))
      : [];
  return [...filtrarCandidatos(candidatos, consulta), ...locales];
}

export default function MentionPopup({
  items,
  seleccion,
  elegir,
}: {
  items: MentionItem[];
  seleccion: number;
  elegir: (i: MentionItem) => void;
}) {
  const { t } = useTranslation("chat");
  if (!items.length) return null;
  return (
    <div
      className="superficie-flotante absolute bottom-full left-0 right-0 z-50 mb-2 rounded-lg border p-1 shadow-lg"
      // Opaque: a theme's translucent floating surface let the messages show through the list.
      style={{ background: "var(--popover)" }}
      role="listbox"
      data-menciones
    >
      <div className="flex justify-between px-2 py-1 text-xs text-muted-foreground">
        <span>{t("mencion.titulo")}</span>
        <span>{t("mencion.encontrados", { count: items.length })}</span>
      </div>
      {items.map((it, i) => {
        const Icono = ICONOS[it.type];
        return (
          <button
            key={it.id}
            type="button"
            role="option"
            aria-selected={i === seleccion}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => elegir(it)}
            className={cn("flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm", i === seleccion && "bg-[var(--overlay-strong)]")}
          >
            <Icono className="size-4 shrink-0" aria-hidden />
            <span className="min-w-0 flex-1">
              <span className="block truncate">{it.title}</span>
              <span className="block truncate text-xs text-muted-foreground">{it.detail}</span>
            </span>
            <span className="text-[10px] uppercase text-muted-foreground">{t(`mencion.tipos.${TIPOS[it.type]}`)}</span>
          </button>
        );
      })}
    </div>
  );
}
