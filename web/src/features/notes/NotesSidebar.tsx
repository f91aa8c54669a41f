// The workspace's sidebar: the views, the spaces with their pages (drop targets for dragged
// pages), the tags, and a new page.
import { ChevronRight, Clock, FileText, Folder, FolderOpen, House, Pin, Plus, Search } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../platform/cn";
import { alF2, propsDePagina, useDestinoArrastre } from "./pageDrag";
import { COLORES_PAGINA, MenuPagina } from "./EtiquetasPagina";
import { todasLasEtiquetas, type VozedavFolder, type VozedavNote } from "./notes";
import { useVozedavStore } from "./useVozedavStore";
import type { VistaNotas } from "./notesView";

export interface NotesSidebarProps {
  vista: VistaNotas;
  etiqueta: string | null;
  ir: (vista: VistaNotas, espacio?: string | null) => void;
  abrir: (id: string) => void;
  filtrar: (tag: string) => void;
  buscar: () => void;
  nuevaPagina: () => void;
  nuevoEspacio: () => void;
  renombrarEspacio: (f: VozedavFolder) => void;
  renombrarPagina: (n: VozedavNote) => void;
  nuevaEtiqueta: (n: VozedavNote) => void;
}

function FilaEspacio({ espacio, nombre, actual, cuenta, icono, alElegir, alRenombrar }: {
  espacio: string | null;
  nombre: string;
  actual: boolean;
  cuenta: number;
  icono: ReactNode;
  alElegir: () => void;
  alRenombrar?: () => void;
}) {
  const destino = useDestinoArrastre(espacio);
  return (
    <button
      type="button"
      {...destino}
      data-espacio={espacio === null ? undefined : nombre}
      data-sin-espacio={espacio === null ? "" : undefined}
      aria-current={actual ? "true" : undefined}
      onClick={alElegir}
      onDoubleClick={alRenombrar}
      onKeyDown={alRenombrar && alF2(alRenombrar)}
      className={cn(
        "flex w-full min-w-0 flex-1 items-center gap-1 rounded px-1 py-0.5 text-left hover:bg-[var(--nota-hover)]",
        actual && "bg-[var(--nota-seleccion)] font-semibold",
        destino["data-destino-sobre"] && "ring-2 ring-[var(--nota-acento)]",
      )}
    >
      {icono}
      <span className="truncate">{nombre}</span>
      <span className="ml-auto text-[11px] font-normal text-[var(--nota-tenue)]">{cuenta}</span>
    </button>
  );
}

export default function NotesSidebar(p: NotesSidebarProps) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const folders = useVozedavStore((s) => s.folders);
  const activeNoteId = useVozedavStore((s) => s.activeNoteId);
  const activeFolderId = useVozedavStore((s) => s.activeFolderId);
  const etiquetas = todasLasEtiquetas(notes);
  const st = useVozedavStore.getState();
  const sinPagina = activeNoteId === null;
  const enEspacio = (id: string | null) => sinPagina && p.vista === "space" && activeFolderId === id;

  const filaPagina = (n: VozedavNote) => (
    <li key={n.id}>
      <MenuPagina nota={n} nuevaEtiqueta={() => p.nuevaEtiqueta(n)}>
        <button
          type="button"
          data-fila-pagina={n.id}
          aria-current={n.id === activeNoteId ? "page" : undefined}
          onClick={() => p.abrir(n.id)}
          onDoubleClick={() => p.renombrarPagina(n)}
          {...propsDePagina(n, p.renombrarPagina)}
          className={cn("flex w-full items-center gap-1.5 rounded px-2 py-0.5 text-left hover:bg-[var(--nota-hover)]", n.id === activeNoteId && "bg-[var(--nota-seleccion)]")}
        >
          <FileText className="size-3.5 shrink-0" style={{ color: COLORES_PAGINA[n.color] ?? "var(--nota-tenue)" }} aria-hidden />
          <span className="min-w-0 flex-1 truncate">{n.title || t("workspace.untitled")}</span>
          {n.syncError ? <span className="size-2 rounded-full bg-[var(--nota-peligro)]" title={t("exchange.saveError")} data-error-nota /> : n.pinned && <Pin className="size-3" aria-hidden />}
        </button>
      </MenuPagina>
    </li>
  );

  const vistas = [
    ["home", House, "workspace.home"],
    ["recent", Clock, "workspace.recent"],
    ["pinned", Pin, "workspace.pinned"],
  ] as const;
  const sinEspacio = notes.filter((n) => !n.folderId);

  return (
    <div className="flex flex-1 flex-col gap-2 p-2">
      <button type="button" onClick={p.buscar} className="flex items-center gap-1.5 rounded-md border px-2 py-1 text-left text-[var(--nota-tenue)] hover:bg-[var(--nota-hover)]">
        <Search className="size-3.5" aria-hidden /> {t("workspace.searchAction")}
      </button>
      <ul className="flex flex-col gap-0.5" data-vistas-notas>
        {vistas.map(([v, Icono, clave]) => (
          <li key={v}>
            <button
              type="button"
              data-vista-notas={v}
              aria-current={sinPagina && p.vista === v && !p.etiqueta ? "page" : undefined}
              onClick={() => p.ir(v)}
              className={cn("flex w-full items-center gap-1.5 rounded px-1 py-0.5 text-left hover:bg-[var(--nota-hover)]", sinPagina && p.vista === v && !p.etiqueta && "bg-[var(--nota-seleccion)] font-semibold")}
            >
              <Icono className="size-3.5" aria-hidden /> {t(clave)}
            </button>
          </li>
        ))}
      </ul>
      <div className="flex items-center justify-between text-[11px] font-semibold uppercase text-[var(--nota-tenue)]">
        <span>{t("workspace.spaces")}</span>
        <button type="button" aria-label={t("workspace.newSpace")} title={t("workspace.newSpace")} onClick={p.nuevoEspacio}>
          <Plus className="size-3.5" aria-hidden />
        </button>
      </div>
      <ul className="flex flex-col gap-0.5">
        {folders.map((f) => {
          const dentro = notes.filter((n) => n.folderId === f.id);
          return (
            <li key={f.id}>
              <div className="flex items-center gap-1">
                <button type="button" aria-label={f.expanded ? t("workspace.collapseSpace") : t("workspace.expandSpace")} aria-expanded={f.expanded} onClick={() => st.toggleFolderExpand(f.id)}>
                  <ChevronRight className={cn("size-3.5 transition-transform", f.expanded && "rotate-90")} aria-hidden />
                </button>
                <FilaEspacio
                  espacio={f.id}
                  actual={enEspacio(f.id)}
                  cuenta={dentro.length}
                  icono={f.expanded ? <FolderOpen className="size-3.5 shrink-0" aria-hidden /> : <Folder className="size-3.5 shrink-0" aria-hidden />}
                  alElegir={() => p.ir("space", f.id)}
                  nombre={f.name}
                  alRenombrar={() => p.renombrarEspacio(f)}
                />
              </div>
              {f.expanded && <ul className="ml-4">{dentro.map(filaPagina)}</ul>}
            </li>
          );
        })}
        <li>
          <FilaEspacio espacio={null} actual={enEspacio(null)} cuenta={sinEspacio.length} icono={<FileText className="size-3.5 shrink-0" aria-hidden />} nombre={t("workspace.unfiled")} alElegir={() => p.ir("space", null)} />
          <ul className="ml-2">{sinEspacio.map(filaPagina)}</ul>
        </li>
      </ul>
      {etiquetas.length > 0 && (
        <div data-etiquetas-laterales>
          <div className="text-[11px] font-semibold uppercase text-[var(--nota-tenue)]">{t("workspace.tags")}</div>
          <div className="mt-1 flex flex-wrap gap-1">
            {etiquetas.map((tag) => (
              <button key={tag} type="button" aria-pressed={p.etiqueta === tag} onClick={() => p.filtrar(tag)} className={cn("rounded-full px-2 py-0.5 text-xs hover:bg-[var(--nota-hover)]", p.etiqueta === tag && "bg-[var(--nota-seleccion)] font-medium")}>
                #{tag}
              </button>
            ))}
          </div>
        </div>
      )}
      <span className="flex-1" />
      <p className="text-[11px] text-[var(--nota-tenue)]">{t("workspace.sidebarHint")}</p>
      <button type="button" onClick={p.nuevaPagina} className="flex items-center justify-center gap-1 rounded-md bg-[var(--nota-acento)] px-2 py-1 text-[var(--nota-acento-tinta)]" data-nueva-pagina>
        <Plus className="size-4" aria-hidden /> {t("workspace.newPage")}
      </button>
    </div>
  );
}
