// The workspace's overview: a view's heading, search and tag tools, the spaces on the home
// view, and the pages as cards or a list.
import { ChevronDown, FolderPlus, FolderX, LayoutGrid, List, PencilLine, Pin, PinOff, Plus, Search } from "lucide-react";
import { useDeferredValue, useMemo, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/storageKeys";
import { cn } from "../../platform/cn";
import { propsDePagina } from "./pageDrag";
import { COLORES_PAGINA } from "./EtiquetasPagina";
import { todasLasEtiquetas, type VozedavFolder, type VozedavNote } from "./notes";
import { useVozedavStore } from "./useVozedavStore";
import { fechaCorta, nombreDeEspacio, noteExcerpt, paginasDeVista, RECIENTES_EN_INICIO, type VistaNotas } from "./notesView";

type Disposicion = "grid" | "list";
const leerDisposicion = (): Disposicion => (leerLocal(CLAVES_LOCALES.disenoEspacio) === "list" ? "list" : "grid");

export interface NotesOverviewProps {
  vista: VistaNotas;
  etiqueta: string | null;
  setEtiqueta: (tag: string | null) => void;
  ir: (vista: VistaNotas, espacio?: string | null) => void;
  nuevaPagina: () => void;
  nuevoEspacio: () => void;
  renombrarEspacio: (f: VozedavFolder) => void;
  eliminarEspacio: (f: VozedavFolder) => void;
  renombrarPagina: (n: VozedavNote) => void;
  campoBusqueda: Ref<HTMLInputElement>;
}

const ETIQUETAS_EN_TARJETA = 3;

function Tarjeta({ n, espacio, disposicion, renombrar }: { n: VozedavNote; espacio: string; disposicion: Disposicion; renombrar: (n: VozedavNote) => void }) {
  const { t, i18n } = useTranslation("vozedav");
  const st = useVozedavStore.getState();
  const extracto = noteExcerpt(n.content);
  const fecha = fechaCorta(n.updatedAt, i18n.language);
  const resto = n.tags.length - ETIQUETAS_EN_TARJETA;
  const enLista = disposicion === "list";
  return (
    <li
      data-tarjeta-nota={n.id}
      {...propsDePagina(n, renombrar)}
      className={cn("group relative flex rounded-md border border-l-4 hover:bg-[var(--nota-hover)]", enLista ? "items-center" : "flex-col")}
      style={{ borderLeftColor: COLORES_PAGINA[n.color] ?? "var(--nota-borde)" }}
    >
      <button type="button" onClick={() => st.setActiveNoteId(n.id)} className={cn("flex min-w-0 flex-1 gap-1 text-left", enLista ? "items-baseline gap-3 px-3 py-1.5" : "flex-col p-3 pr-8")}>
        <span className={cn("font-medium", enLista && "shrink-0")}>{n.title || t("workspace.untitled")}</span>
        <span className={cn("text-xs text-[var(--nota-tenue)]", enLista ? "line-clamp-1 min-w-0 flex-1" : "line-clamp-3")} data-extracto>
          {extracto || t("workspace.noContent")}
        </span>
        <span className="flex flex-wrap items-center gap-1 text-[11px] text-[var(--nota-tenue)]">
          {n.tags.slice(0, ETIQUETAS_EN_TARJETA).map((tag) => (
            <span key={tag} className="rounded-full bg-[var(--nota-tinte)] px-1.5">
              #{tag}
            </span>
          ))}
          {resto > 0 && <span>+{resto}</span>}
          <span data-espacio-tarjeta>{espacio}</span>
          {fecha && <time dateTime={n.updatedAt}>· {fecha}</time>}
          {n.syncError && <span className="text-[var(--nota-peligro)]">{t("workspace.notSaved")}</span>}
        </span>
      </button>
      <button
        type="button"
        aria-pressed={n.pinned}
        aria-label={n.pinned ? t("workspace.unpin") : t("workspace.pin")}
        title={n.pinned ? t("workspace.unpin") : t("workspace.pin")}
        onClick={() => st.togglePinNote(n.id)}
        className={cn("rounded p-1 text-[var(--nota-tenue)] hover:text-[var(--nota-acento)]", enLista ? "mr-2" : "absolute right-2 top-2", !n.pinned && "opacity-60 group-hover:opacity-100")}
      >
        {n.pinned ? <PinOff className="size-3.5" aria-hidden /> : <Pin className="size-3.5" aria-hidden />}
      </button>
    </li>
  );
}

export default function NotesOverview(p: NotesOverviewProps) {
  const { t, i18n } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const folders = useVozedavStore((s) => s.folders);
  const activeFolderId = useVozedavStore((s) => s.activeFolderId);
  const searchQuery = useVozedavStore((s) => s.searchQuery);
  const busqueda = useDeferredValue(searchQuery);
  const [disposicion, setDisposicion] = useState<Disposicion>(leerDisposicion);
  const elegirDisposicion = (d: Disposicion) => {
    setDisposicion(d);
    escribirLocal(CLAVES_LOCALES.disenoEspacio, d);
  };
  const espacio = p.vista === "space" && activeFolderId ? (folders.find((f) => f.id === activeFolderId) ?? null) : null;
  const espacioId = espacio?.id ?? null;

  const visibles = useMemo(() => paginasDeVista(notes, { vista: p.vista, espacio: espacioId, etiqueta: p.etiqueta, busqueda }), [notes, p.vista, espacioId, p.etiqueta, busqueda]);
  const etiquetasVista = useMemo(() => {
    const propias = todasLasEtiquetas(paginasDeVista(notes, { vista: p.vista, espacio: espacioId, etiqueta: null, busqueda: "" }));
    const todas = p.etiqueta && !propias.includes(p.etiqueta) ? [...propias, p.etiqueta] : propias;
    return todas.sort((a, b) => a.localeCompare(b, i18n.language));
  }, [notes, p.vista, espacioId, p.etiqueta, i18n.language]);
  const nombreEspacio = (id: string | null) => nombreDeEspacio(folders, id, t("workspace.unfiled"));

  const filtrando = busqueda.trim() !== "" || p.etiqueta !== null;
  const inicio = p.vista === "home" && !filtrando;
  const [titulo, pista] = {
    home: [t("workspace.homeTitle"), t("workspace.homeHint")],
    recent: [t("workspace.recent"), null],
    pinned: [t("workspace.pinned"), t("workspace.pinnedHint")],
    space: [espacio?.name ?? t("workspace.unfiled"), t("workspace.spaceHint")],
  }[p.vista];
  const lista = inicio ? visibles.slice(0, RECIENTES_EN_INICIO) : visibles;

  const boton = "flex items-center gap-1 rounded-md border px-2 py-0.5 hover:bg-[var(--nota-hover)]";
  return (
    <section className="p-4" data-vista-actual={p.vista}>
      <header className="mb-3 flex flex-wrap items-start gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-lg font-semibold">{titulo}</h3>
          {pista && <p className="text-xs text-[var(--nota-tenue)]">{pista}</p>}
        </div>
        <div className="flex flex-wrap gap-2 text-xs">
          <button type="button" className={cn(boton, "border-transparent bg-[var(--nota-acento)] text-[var(--nota-acento-tinta)]")} onClick={p.nuevaPagina}>
            <Plus className="size-3.5" aria-hidden /> {t("workspace.newPage")}
          </button>
          {espacio && (
            <>
              <button type="button" className={boton} onClick={() => p.renombrarEspacio(espacio)}>
                <PencilLine className="size-3.5" aria-hidden /> {t("workspace.renameSpace")}
              </button>
              <button type="button" className={cn(boton, "text-[var(--nota-peligro)]")} onClick={() => p.eliminarEspacio(espacio)}>
                <FolderX className="size-3.5" aria-hidden /> {t("workspace.deleteSpace")}
              </button>
            </>
          )}
        </div>
      </header>
      <div className="mb-3 flex flex-wrap items-center gap-2 text-xs">
        <label className="relative">
          <Search className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-[var(--nota-tenue)]" aria-hidden />
          <input
            ref={p.campoBusqueda}
            type="search"
            value={searchQuery}
            onChange={(e) => useVozedavStore.getState().setSearchQuery(e.target.value)}
            placeholder={p.vista === "space" ? t("workspace.searchSpace") : t("workspace.searchAll")}
            aria-label={p.vista === "space" ? t("workspace.searchSpace") : t("workspace.searchAll")}
            className="h-8 w-64 max-w-full rounded-md border bg-transparent pl-7 pr-2 text-sm"
          />
        </label>
        {/* Drawn without the engine's own arrow, which the web view laid over the end of the text:
            the chevron has a place of its own beside it. */}
        <span className="relative inline-flex">
        <select value={p.etiqueta ?? ""} aria-label={t("workspace.filterTags")} onChange={(e) => p.setEtiqueta(e.target.value || null)} data-filtro-etiquetas className="h-8 appearance-none rounded border bg-transparent py-0 pl-2 pr-7 text-sm leading-8">
          <option value="">{t("workspace.allTags")}</option>
          {etiquetasVista.map((tag) => (
            <option key={tag} value={tag}>
              #{tag}
            </option>
          ))}
        </select>
        <ChevronDown className="pointer-events-none absolute right-2 top-1/2 size-3.5 -translate-y-1/2 text-[var(--nota-tenue)]" aria-hidden />
        </span>
        {p.etiqueta && (
          <button type="button" data-filtro-etiqueta onClick={() => p.setEtiqueta(null)} className="flex items-center gap-1 rounded-full bg-[var(--nota-tinte)] px-2 py-0.5" title={t("workspace.clearFilter")}>
            #{p.etiqueta} ×
          </button>
        )}
        <div role="group" aria-label={t("workspace.layout")} className="ml-auto flex overflow-hidden rounded-md border">
          {(
            [
              ["grid", LayoutGrid],
              ["list", List],
            ] as const
          ).map(([d, Icono]) => (
            <button key={d} type="button" aria-pressed={disposicion === d} title={t(`workspace.${d}`)} aria-label={t(`workspace.${d}`)} onClick={() => elegirDisposicion(d)} className={cn("px-1.5 py-0.5", disposicion === d && "bg-[var(--nota-seleccion)]")}>
              <Icono className="size-3.5" aria-hidden />
            </button>
          ))}
        </div>
      </div>
      {inicio && (
        <section className="mb-4" data-tus-espacios>
          <h4 className="mb-2 font-semibold">{t("workspace.yourSpaces")}</h4>
          {folders.length === 0 ? (
            <button type="button" className={cn(boton, "py-2")} onClick={p.nuevoEspacio}>
              <FolderPlus className="size-4" aria-hidden /> {t("workspace.firstSpace")}
            </button>
          ) : (
            <ul className="grid gap-2 sm:grid-cols-2 lg:grid-cols-4">
              {folders.map((f) => (
                <li key={f.id}>
                  <button type="button" data-tarjeta-espacio={f.name} onClick={() => p.ir("space", f.id)} className="flex w-full flex-col rounded-md border p-3 text-left hover:bg-[var(--nota-hover)]">
                    <span className="font-medium">{f.name}</span>
                    <span className="text-xs text-[var(--nota-tenue)]">{t("workspace.pageCount", { count: notes.filter((n) => n.folderId === f.id).length })}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      <h4 className="mb-2 font-semibold" data-encabezado-paginas>
        {inicio ? t("workspace.continue") : t("workspace.pages")} <span className="text-xs font-normal text-[var(--nota-tenue)]">{t("workspace.pageCount", { count: visibles.length })}</span>
      </h4>
      {lista.length === 0 ? (
        <div className="flex flex-col items-start gap-1 text-[var(--nota-tenue)]" data-vacio>
          {filtrando ? (
            <>
              <p className="font-medium">{t("workspace.noResults")}</p>
              <p className="text-xs">{t("workspace.noResultsHint")}</p>
              <button
                type="button"
                className={boton}
                onClick={() => {
                  useVozedavStore.getState().setSearchQuery("");
                  p.setEtiqueta(null);
                }}
              >
                {t("workspace.clearFilter")}
              </button>
            </>
          ) : p.vista === "pinned" ? (
            <>
              <p className="font-medium">{t("workspace.noPinned")}</p>
              <p className="text-xs">{t("workspace.noPinnedHint")}</p>
            </>
          ) : (
            <>
              <p className="font-medium">{t("workspace.noPages")}</p>
              <p className="text-xs">{t("workspace.noPagesHint")}</p>
              <button type="button" className={boton} onClick={p.nuevaPagina}>
                <Plus className="size-3.5" aria-hidden /> {t("workspace.newPage")}
              </button>
            </>
          )}
        </div>
      ) : (
        <ul data-disposicion={disposicion} className={disposicion === "grid" ? "grid gap-2 sm:grid-cols-2 lg:grid-cols-3" : "flex flex-col gap-1"}>
          {lista.map((n) => (
            <Tarjeta key={n.id} n={n} espacio={nombreEspacio(n.folderId)} disposicion={disposicion} renombrar={p.renombrarPagina} />
          ))}
        </ul>
      )}
    </section>
  );
}
