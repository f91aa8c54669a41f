// The file center: every agent file the conversations mention, by conversation or all of them,
// with categories, tags, search and a preview beside the list.
import { Clock, FolderOpen, Loader2, Search, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { FileCard, useTagsStore, type SessionSummary } from "../../conversations";
import FloatingPanel from "../../../ui/shared/FloatingPanel";
import { useResponsiveLayout } from "../../../ui/shared/useResponsiveLayout";
import { cn } from "../../../platform/cn";
import { sonidos } from "../../../platform/sonidos";
import { useRetencion } from "../../app-settings";
import { CARPETAS, contar, contarEtiquetas, filtrar, itemDe, notaDeRetencion, PESTANAS, type ArchivoCentro, type Pestana } from "./center";
import FileCenterPreview from "./FileCenterPreview";

export interface FileCenterProps {
  open: boolean;
  onClose: () => void;
  integrated?: boolean;
  files: ArchivoCentro[];
  allSessionsFiles: ArchivoCentro[];
  allSessionsFilesLoading: boolean;
  sessions: SessionSummary[];
  onInsertReference?: (path: string) => void;
}

type Alcance = "session" | "all_sessions";

function NotaRetencion({ abierto }: { abierto: boolean }) {
  const { t } = useTranslation("chat");
  const q = useRetencion(abierto);
  const nota = notaDeRetencion({ pendiente: q.isPending, error: q.isError, politica: q.data });
  return (
    <p className="flex items-start gap-1.5 border-b px-3 py-1.5 text-xs text-muted-foreground" data-aviso-retencion-centro>
      <Clock className="mt-0.5 size-3.5 shrink-0" aria-hidden /> <span>{t(nota.clave, { days: nota.days })}</span>
    </p>
  );
}

function Pestanita({ activa, onClick, children, datos }: { activa: boolean; onClick: () => void; children: React.ReactNode; datos?: string }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={activa}
      data-pestana={datos}
      onClick={onClick}
      className={cn("flex items-center gap-1 rounded-md px-2 py-1 text-xs", activa ? "bg-primary text-primary-foreground" : "hover:bg-[var(--overlay)]")}
    >
      {children}
    </button>
  );
}

export default function FileCenterModal({ open, onClose, integrated = true, files, allSessionsFiles, allSessionsFilesLoading, sessions, onInsertReference }: FileCenterProps) {
  const { t } = useTranslation(["chat", "common"]);
  const { width } = useResponsiveLayout();
  const ancho = width >= 900;
  const [alcance, setAlcance] = useState<Alcance>("session");
  const [pestana, setPestana] = useState<Pestana>("all");
  const [busqueda, setBusqueda] = useState("");
  const [seleccion, setSeleccion] = useState<string | null>(null);
  const [completa, setCompleta] = useState(false);
  const tags = useTagsStore((s) => s.tags);
  const fileTags = useTagsStore((s) => s.fileTags);
  const filtroEtiqueta = useTagsStore((s) => s.selectedFileFilterTag);
  const setFiltroEtiqueta = useTagsStore((s) => s.setSelectedFileFilterTag);

  useEffect(() => {
    if (open) return;
    setSeleccion(null);
    setCompleta(false);
  }, [open]);

  const fuente = alcance === "session" ? files : allSessionsFiles;
  const items = useMemo(() => fuente.map(itemDe), [fuente]);
  const cuentas = useMemo(() => contar(items), [items]);
  const visibles = useMemo(() => filtrar(items, { pestana, etiqueta: filtroEtiqueta, busqueda }, fileTags), [items, pestana, filtroEtiqueta, busqueda, fileTags]);
  const porEtiqueta = useMemo(() => contarEtiquetas(items, fileTags), [items, fileTags]);
  const titulos = useMemo(() => new Map(sessions.map((s) => [s.id, (s.title ?? "").trim()])), [sessions]);
  const hayEtiquetas = filtroEtiqueta !== null || Object.keys(porEtiqueta).length > 0;

  const elegir = <T,>(fijar: (v: T) => void) => (v: T) => {
    sonidos.select();
    fijar(v);
  };
  const cerrar = () => {
    sonidos.cancel();
    onClose();
  };
  const etiquetaCategoria = (p: Pestana) => t(`fileCenter.${p}`);
  const mostrarLista = !completa && (ancho || !seleccion);
  const cargandoTodas = alcance === "all_sessions" && allSessionsFilesLoading;

  const lista = (
    <div className={cn("flex min-h-0 flex-col border-r", ancho ? "w-[400px] shrink-0" : "flex-1")} data-centro-lista>
      <div className="flex gap-1 p-2" role="tablist">
        <Pestanita activa={alcance === "session"} onClick={() => elegir(setAlcance)("session")} datos="session">
          {t("fileCenter.scopeSession")} <span className="opacity-70">{files.length}</span>
        </Pestanita>
        <Pestanita activa={alcance === "all_sessions"} onClick={() => elegir(setAlcance)("all_sessions")} datos="all_sessions">
          {t("fileCenter.scopeAllSessions")}{" "}
          {allSessionsFilesLoading ? <Loader2 className="size-3 animate-spin" aria-hidden /> : <span className="opacity-70">{allSessionsFiles.length}</span>}
        </Pestanita>
      </div>
      <div className="relative px-2">
        <Search className="absolute left-4 top-2 size-3.5 opacity-60" aria-hidden />
        <input
          type="search"
          value={busqueda}
          onChange={(e) => setBusqueda(e.target.value)}
          placeholder={t("fileCenter.search")}
          aria-label={t("fileCenter.search")}
          className="w-full rounded-md border bg-transparent py-1.5 pl-7 pr-7 text-sm"
        />
        {busqueda && (
          <button type="button" aria-label={t("common:a11y.dismiss")} onClick={() => setBusqueda("")} className="absolute right-3.5 top-1.5 rounded p-0.5 hover:bg-[var(--overlay)]">
            <X className="size-3.5" aria-hidden />
          </button>
        )}
      </div>
      <div className="flex flex-wrap gap-1 p-2" role="tablist">
        {PESTANAS.map((p) => (
          <Pestanita key={p} activa={pestana === p} onClick={() => elegir(setPestana)(p)} datos={p}>
            {etiquetaCategoria(p)} <span className="opacity-70">{cuentas[p]}</span>
          </Pestanita>
        ))}
      </div>
      {hayEtiquetas && (
        <div className="flex flex-wrap gap-1 px-2 pb-2" data-centro-etiquetas>
          <Pestanita activa={filtroEtiqueta === null} onClick={() => elegir(setFiltroEtiqueta)(null)}>
            {t("fileCenter.all")}
          </Pestanita>
          {tags
            .filter((e) => porEtiqueta[e.id] || filtroEtiqueta === e.id)
            .map((e) => (
              <Pestanita key={e.id} activa={filtroEtiqueta === e.id} onClick={() => elegir(setFiltroEtiqueta)(filtroEtiqueta === e.id ? null : e.id)} datos={`tag-${e.id}`}>
                <span className="size-2 rounded-full" style={{ background: e.color }} aria-hidden /> {e.name} <span className="opacity-70">{porEtiqueta[e.id] ?? 0}</span>
              </Pestanita>
            ))}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-auto px-1 pb-2">
        {visibles.length > 0 ? (
          visibles.map((i) => (
            <FileCard
              key={i.originalPath}
              variant="row"
              path={i.originalPath}
              name={i.fileName}
              size={i.size}
              category={i.category}
              virtualPath={i.virtualPath}
              sessionLabel={alcance === "all_sessions" ? titulos.get(i.sessionId) || undefined : undefined}
              selected={seleccion === i.originalPath}
              onPreview={setSeleccion}
              previewOffice
              onInsertReference={onInsertReference}
            />
          ))
        ) : cargandoTodas ? (
          <div className="flex items-center justify-center gap-2 p-8 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" aria-hidden /> {t("fileCenter.scopeAllSessions")}
          </div>
        ) : (
          <div className="flex flex-col items-center gap-1 p-8 text-center text-sm" data-centro-vacio>
            <FolderOpen className="size-8 opacity-40" aria-hidden />
            <div className="font-medium">{t("fileCenter.empty")}</div>
            <div className="text-xs text-muted-foreground">{t("fileCenter.emptySub")}</div>
            <code className="mt-1 text-xs text-muted-foreground">{pestana === "all" ? t("fileCenter.subtitle") : CARPETAS[pestana]}</code>
          </div>
        )}
      </div>
    </div>
  );

  return (
    <FloatingPanel
      open={open}
      onClose={integrated ? cerrar : onClose}
      variant={integrated ? "work" : "default"}
      title={t("fileCenter.title")}
      icon={<FolderOpen className="size-4" aria-hidden />}
      headerExtra={
        <span className="mr-2 text-sm text-muted-foreground" data-centro-cabecera>
          {integrated && <>› {etiquetaCategoria(pestana)} · </>}
          {/* The number beside the category's name is that category's. */}
          {cuentas[pestana]}
        </span>
      }
    >
      <div className="flex h-full min-h-0 flex-col" data-centro-archivos>
        <NotaRetencion abierto={open} />
        <div className="flex min-h-0 flex-1">
          {mostrarLista && lista}
          {(ancho || seleccion) && (
            <div className="min-w-0 flex-1">
              <FileCenterPreview
                path={seleccion}
                ancho={ancho}
                completa={completa}
                setCompleta={(v) => {
                  sonidos.select();
                  setCompleta(v);
                }}
                cerrar={() => {
                  setSeleccion(null);
                  setCompleta(false);
                }}
              />
            </div>
          )}
        </div>
      </div>
    </FloatingPanel>
  );
}
