// The list of conversations: search, filters, pinned and age groups, running work, server
// search inside conversations, and each conversation's actions.
import { useQuery } from "@tanstack/react-query";
import { AnimatePresence, motion } from "motion/react";
import { Archive, ChevronDown, ChevronRight, Loader2, Pin, Search, Tag as IconoEtiqueta, Users, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type MouseEvent as EventoRaton } from "react";
import { useTranslation } from "react-i18next";
import { useSesionesEnMarcha, useSesionesTrabajando } from "../engine/useChat";
import { limpiarRespuesta } from "../engine/messageText";
import { useToast } from "../../../ui/toast/ToastProvider";
import {
  ICONO_POR_DEFECTO,
  useTagsStore,
  type Tag,
  cleanAgentPaths,
  formatRelativeTime,
  type AciertoBusqueda,
  type RespuestaBusqueda,
  type SessionSummary,
} from "../../conversations";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { sonidos } from "../../../platform/sonidos";
import { cn } from "../../../platform/cn";
import { esPeticionDeVista } from "../../files";
import { PresenciaEnFila } from "../presence/PuntosPresencia";
import { CLAVES } from "../../../platform/query/client";
import { agruparSesiones, contarEtiquetas, filtrarSesiones, ofrecerFiltroDeDueno } from "./grouping";
import { colorDe } from "../presence/presence";
import { segmentosDeFragmento } from "./snippets";
import { tituloVisible } from "./titles";
import { useRenombrarSesion } from "./useSesiones";
import { moverConFlechas, useMenuKeys } from "../../../ui/shared/menuKeys";

export const ESPERA_BUSQUEDA_MS = 300;
const SIN_LISTA: string[] = [];

function useRetrasado(valor: string, ms: number) {
  const [v, setV] = useState(valor);
  useEffect(() => {
    const t = setTimeout(() => setV(valor), ms);
    return () => clearTimeout(t);
  }, [valor, ms]);
  return v;
}

function textoDeVistaPrevia(p: string): string {
  if (esPeticionDeVista(p)) return "Enséñamelo en una vista visual.";
  return cleanAgentPaths(limpiarRespuesta(p));
}

function Fragmento({ texto }: { texto: string }) {
  return (
    <span className="line-clamp-2 text-xs text-muted-foreground">
      {segmentosDeFragmento(texto).map((s, i) =>
        s.resaltado ? (
          <mark key={i} className="rounded bg-primary/25 px-0.5 text-foreground">
            {cleanAgentPaths(s.texto)}
          </mark>
        ) : (
          <span key={i}>{cleanAgentPaths(s.texto)}</span>
        ),
      )}
    </span>
  );
}

interface MenuFila {
  x: number;
  y: number;
  sesion: SessionSummary;
}

function MenuDeFila({
  datos,
  cerrar,
  alGestionar,
  alBorrar,
}: {
  datos: MenuFila;
  cerrar: () => void;
  alGestionar: () => void;
  alBorrar?: (id: string) => void;
}) {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const ref = useRef<HTMLDivElement>(null);
  const tags = useTagsStore((s) => s.tags);
  const puestas = useTagsStore((s) => s.sessionTags[datos.sesion.id] ?? SIN_LISTA);
  const fijada = useTagsStore((s) => s.pinnedSessionIds.includes(datos.sesion.id));
  const archivada = useTagsStore((s) => s.archivedSessionIds.includes(datos.sesion.id));
  useMenuKeys(ref, true);
  useEffect(() => {
    const fuera = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && cerrar();
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && cerrar();
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [cerrar]);
  const id = datos.sesion.id;
  const entrada = "flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]";
  return (
    <div
      ref={ref}
      role="menu"
      data-menu-sesion={id}
      className="superficie-flotante fixed z-[900] w-60 rounded-lg border p-1 shadow-lg"
      style={{ left: Math.min(datos.x, window.innerWidth - 250), top: Math.min(datos.y, window.innerHeight - 360) }}
    >
      <div className="px-2 py-1 text-xs font-semibold text-muted-foreground">{t("tags.contextMenuTitle")}</div>
      {tags.map((tag) => (
        <button
          key={tag.id}
          type="button"
          role="menuitemcheckbox"
          aria-checked={puestas.includes(tag.id)}
          className={entrada}
          onClick={() => {
            sonidos.click();
            useTagsStore.getState().toggleSessionTag(id, tag.id);
          }}
        >
          <span aria-hidden>{tag.icon || ICONO_POR_DEFECTO}</span>
          <span className="flex-1 truncate">{tag.name}</span>
          <span className="size-2 rounded-full" style={{ background: tag.color }} aria-hidden />
          <span className="w-3 text-xs">{puestas.includes(tag.id) ? "✓" : ""}</span>
        </button>
      ))}
      <button
        type="button"
        role="menuitem"
        className={entrada}
        onClick={() => {
          cerrar();
          alGestionar();
        }}
      >
        {t("tags.manageTags")}
      </button>
      <div className="my-1 border-t" />
      <button
        type="button"
        role="menuitem"
        className={entrada}
        onClick={() => {
          sonidos.click();
          // Told once it is kept: a refused change has its own notice, not a success beside it.
          void useTagsStore.getState().togglePinSession(id).then((guardado) => {
            if (!guardado) return;
            push(
              fijada
                ? { variant: "info", title: t("sidebar.unpin"), description: t("sidebar.avisos.desfijada") }
                : { variant: "success", title: t("sidebar.pin"), description: t("sidebar.avisos.fijada") },
            );
          });
          cerrar();
        }}
      >
        <Pin className="size-4" aria-hidden /> {t(fijada ? "sidebar.unpin" : "sidebar.pin")}
      </button>
      <button
        type="button"
        role="menuitem"
        className={entrada}
        onClick={() => {
          sonidos.click();
          if (archivada) {
            useTagsStore.getState().unarchiveSession(id);
            push({ variant: "success", title: t("sidebar.unarchive"), description: t("sidebar.avisos.restaurada") });
          } else {
            useTagsStore.getState().archiveSession(id);
            push({ variant: "info", title: t("sidebar.archive"), description: t("sidebar.avisos.archivada") });
          }
          cerrar();
        }}
      >
        <Archive className="size-4" aria-hidden /> {t(archivada ? "sidebar.unarchive" : "sidebar.archive")}
      </button>
      {alBorrar && (
        <button
          type="button"
          role="menuitem"
          className={cn(entrada, "text-destructive")}
          onClick={() => {
            cerrar();
            alBorrar(id);
          }}
        >
          {t("sidebar.delete")}
        </button>
      )}
    </div>
  );
}

function ChipEtiqueta({ tag }: { tag: Tag }) {
  return (
    <span
      className="inline-flex items-center gap-0.5 rounded px-1 text-[10px]"
      style={{ background: tag.color + "22", color: tag.color }}
      data-chip-etiqueta={tag.id}
    >
      <span aria-hidden>{tag.icon || ICONO_POR_DEFECTO}</span>
      {tag.name}
    </span>
  );
}

export interface PropsSidebar {
  activeId: string | null;
  usuario: string | null;
  sesiones: SessionSummary[] | undefined;
  cargando: boolean;
  error: string | null;
  /** Reads the list again after a failed read. */
  reintentar?: () => void;
  nombreAgente: string;
  abrir: (id: string) => void;
  crear: () => void;
  alGestionarEtiquetas: () => void;
  alBorrar?: (id: string) => void;
}

export default function SessionsSidebar({
  activeId,
  usuario,
  sesiones,
  cargando,
  error,
  reintentar,
  nombreAgente,
  abrir,
  crear,
  alGestionarEtiquetas,
  alBorrar,
}: PropsSidebar) {
  const { t } = useTranslation("chat");
  const marcas = useTagsStore();
  const trabajandoIds = useSesionesTrabajando();
  const enMarcha = useSesionesEnMarcha(sesiones);
  const renombrar = useRenombrarSesion();
  const lista = useMemo(() => sesiones ?? [], [sesiones]);

  const [texto, setTexto] = useState("");
  const recortado = texto.trim();
  const retrasado = useRetrasado(recortado, ESPERA_BUSQUEDA_MS);
  const [soloMias, setSoloMias] = useState(() => leerLocal(CLAVES_LOCALES.sidebarSoloMias) === "1");
  const [menuFiltro, setMenuFiltro] = useState(false);
  const refFiltro = useRef<HTMLDivElement>(null);
  const [menuFila, setMenuFila] = useState<MenuFila | null>(null);
  const [renombrando, setRenombrando] = useState<{ id: string; draft: string } | null>(null);
  const [enMarchaAbierto, setEnMarchaAbierto] = useState(false);

  useEffect(() => {
    if (!menuFiltro) return;
    const fuera = (e: PointerEvent) => !refFiltro.current?.contains(e.target as Node) && setMenuFiltro(false);
    document.addEventListener("pointerdown", fuera);
    return () => document.removeEventListener("pointerdown", fuera);
  }, [menuFiltro]);

  const busqueda = useQuery({
    queryKey: CLAVES.sessionSearch(retrasado),
    queryFn: () => invocar_comando<RespuestaBusqueda>("search_sessions", { query: retrasado }),
    enabled: retrasado.length >= 2,
    staleTime: 30_000,
    retry: false,
    meta: { background: true },
  });

  const ofrecerDueno = ofrecerFiltroDeDueno(lista, usuario);
  const filtradas = useMemo(
    () =>
      filtrarSesiones(lista, {
        usuario,
        soloMias,
        texto,
        tituloDe: tituloVisible,
        archivedSessionIds: marcas.archivedSessionIds,
        pinnedSessionIds: marcas.pinnedSessionIds,
        sessionTags: marcas.sessionTags,
        isShowingArchived: marcas.isShowingArchived,
        selectedFilterTag: marcas.selectedFilterTag,
      }),
    [lista, usuario, soloMias, texto, marcas.archivedSessionIds, marcas.pinnedSessionIds, marcas.sessionTags, marcas.isShowingArchived, marcas.selectedFilterTag],
  );
  const grupos = useMemo(() => agruparSesiones(filtradas, marcas.pinnedSessionIds), [filtradas, marcas.pinnedSessionIds]);
  const cuentas = useMemo(
    () => contarEtiquetas(lista, marcas.tags.map((x) => x.id), marcas),
    [lista, marcas],
  );

  const buscando = recortado.length >= 2 && (retrasado !== recortado || busqueda.isFetching);
  const extras: AciertoBusqueda[] = useMemo(() => {
    if (retrasado !== recortado || !busqueda.data) return [];
    const ya = new Set(filtradas.map((s) => s.id));
    const filtro = marcas.selectedFilterTag;
    return (busqueda.data.aciertos ?? []).filter(
      (a) => !ya.has(a.id) && (!filtro || (marcas.sessionTags[a.id] ?? []).includes(filtro)),
    );
  }, [busqueda.data, filtradas, retrasado, recortado, marcas.selectedFilterTag, marcas.sessionTags]);
  const origenLocal = busqueda.data?.origen === "local" && retrasado === recortado;
  const mostrarBusqueda = recortado.length >= 2 && (buscando || extras.length > 0 || origenLocal);

  const filtroTag = marcas.tags.find((x) => x.id === marcas.selectedFilterTag) ?? null;

  const abrirSesion = (id: string) => {
    if (renombrando?.id === id) return;
    abrir(id);
  };
  const confirmarRenombre = () => {
    const r = renombrando;
    if (!r) return;
    setRenombrando(null);
    void renombrar(r.id, r.draft);
  };

  const fila = (s: SessionSummary) => {
    const activa = s.id === activeId;
    const tags = (marcas.sessionTags[s.id] ?? []).flatMap((id) => marcas.tags.filter((x) => x.id === id));
    const trabajando = trabajandoIds.has(s.id);
    const otro = s.iniciada_por_usuario && s.iniciada_por_usuario !== usuario ? s.iniciada_por_usuario : null;
    const editando = renombrando?.id === s.id;
    return (
      <li key={s.id} role="presentation">
        <div
          role="option"
          tabIndex={0}
          data-sesion={s.id}
          aria-selected={activa}
          aria-current={activa ? "true" : undefined}
          // Named by its title, the one part of its content not hidden from the accessibility tree
          // (a label of its own would no longer match the row's visible text); who is here, the
          // time, the rest and whether it is pinned are read once after it, as its description.
          aria-describedby={`fila-${s.id}-presencia fila-${s.id}-hace fila-${s.id}-detalle fila-${s.id}-fijada`}
          onClick={() => abrirSesion(s.id)}
          onKeyDown={(e) => {
            if (editando || e.target !== e.currentTarget) return;
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              abrirSesion(s.id);
            } else if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
              // The row's menu from the keyboard, under the row.
              e.preventDefault();
              const caja = e.currentTarget.getBoundingClientRect();
              setMenuFila({ x: caja.left + 8, y: caja.bottom, sesion: s });
            } else {
              moverConFlechas(e, Array.from(document.querySelectorAll<HTMLElement>("[data-sesion]")));
            }
          }}
          onDoubleClick={() => setRenombrando({ id: s.id, draft: tituloVisible(s) })}
          onContextMenu={(e: EventoRaton) => {
            e.preventDefault();
            // A menu asked for by the keyboard comes without a pointer position: under the row.
            const caja = e.currentTarget.getBoundingClientRect();
            const porTeclado = e.clientX === 0 && e.clientY === 0;
            setMenuFila({ x: porTeclado ? caja.left + 8 : e.clientX, y: porTeclado ? caja.bottom : e.clientY, sesion: s });
          }}
          className={cn(
            "group flex cursor-pointer flex-col gap-0.5 rounded-lg px-2 py-1.5 text-sm hover:bg-[var(--overlay)]",
            activa && "bg-[var(--surface-active-item)]",
          )}
        >
          <div className="flex items-center gap-1.5">
            {marcas.pinnedSessionIds.includes(s.id) && (
              <Pin className="size-3 shrink-0 text-primary" id={`fila-${s.id}-fijada`} aria-label={t("sidebar.fijada")} aria-hidden />
            )}
            {editando ? (
              <input
                autoFocus
                value={renombrando.draft}
                aria-label={t("sidebar.rename")}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => setRenombrando({ id: s.id, draft: e.target.value })}
                onBlur={confirmarRenombre}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === "Enter") confirmarRenombre();
                  if (e.key === "Escape") setRenombrando(null);
                }}
                className="min-w-0 flex-1 rounded border bg-background px-1 text-sm"
              />
            ) : (
              <span className={cn("min-w-0 flex-1 truncate", activa && "font-semibold")} data-titulo id={`fila-${s.id}-titulo`}>
                {tituloVisible(s)}
              </span>
            )}
            <span id={`fila-${s.id}-presencia`} className="contents" aria-hidden>
              <PresenciaEnFila sessionId={s.id} />
            </span>
            <span className="shrink-0 text-[11px] text-muted-foreground" data-hace id={`fila-${s.id}-hace`} aria-hidden>
              {formatRelativeTime(s.updated_at)}
            </span>
          </div>
          <span id={`fila-${s.id}-detalle`} className="contents" aria-hidden>
          {otro && (
            <span className="flex items-center gap-1 text-[11px] text-muted-foreground">
              <span className="size-1.5 rounded-full" style={{ background: colorDe(otro) }} aria-hidden />
              {t("sidebar.iniciadaPor", { nombre: s.iniciada_por || otro })}
            </span>
          )}
          {tags.length > 0 && (
            <span className="flex flex-wrap gap-1">
              {tags.map((tag) => (
                <ChipEtiqueta key={tag.id} tag={tag} />
              ))}
            </span>
          )}
          {trabajando ? (
            <span className="animate-pulso-breve text-xs text-primary">{t("sidebar.activeTask")}</span>
          ) : (
            s.preview && <span className="truncate text-xs text-muted-foreground">{textoDeVistaPrevia(s.preview)}</span>
          )}
          </span>
        </div>
      </li>
    );
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-sidebar>
      {/* The field takes the whole row, so its placeholder reads whole; the filters follow under it. */}
      <div className="flex flex-wrap items-center justify-end gap-1 px-2 pb-2">
        <div className="relative min-w-0 basis-full" data-campo-busqueda>
          <Search className="absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden />
          <input
            value={texto}
            onChange={(e) => setTexto(e.target.value)}
            placeholder={t("sidebar.searchPlaceholder")}
            aria-label={t("sidebar.searchPlaceholder")}
            className={cn("h-8 w-full rounded-md border bg-transparent pl-7 text-sm outline-none focus:border-ring", texto ? "pr-6" : "pr-2")}
          />
          {texto && (
            <button type="button" aria-label={t("sidebar.clearSearch")} onClick={() => setTexto("")} className="absolute right-1.5 top-1/2 -translate-y-1/2">
              <X className="size-3.5" aria-hidden />
            </button>
          )}
        </div>
        {ofrecerDueno && (
          <button
            type="button"
            aria-pressed={soloMias}
            title={t(soloMias ? "sidebar.verEquipo" : "sidebar.verMias")}
            aria-label={t(soloMias ? "sidebar.verEquipo" : "sidebar.verMias")}
            onClick={() => {
              escribirLocal(CLAVES_LOCALES.sidebarSoloMias, soloMias ? "0" : "1");
              setSoloMias(!soloMias);
            }}
            className={cn("grid size-8 place-items-center rounded-md hover:bg-[var(--overlay)]", soloMias && "text-primary")}
          >
            <Users className="size-4" aria-hidden />
          </button>
        )}
        <div ref={refFiltro} className="relative">
          <button
            type="button"
            title={filtroTag ? t("tags.filterActive", { name: filtroTag.name }) : t("tags.filterTooltip")}
            aria-label={filtroTag ? t("tags.filterActive", { name: filtroTag.name }) : t("tags.filterTooltip")}
            onClick={() => setMenuFiltro((m) => !m)}
            className="relative grid size-8 place-items-center rounded-md hover:bg-[var(--overlay)]"
          >
            {filtroTag ? <span aria-hidden>{filtroTag.icon || ICONO_POR_DEFECTO}</span> : <IconoEtiqueta className="size-4" aria-hidden />}
            {filtroTag && <span className="absolute right-1 top-1 size-1.5 rounded-full" style={{ background: filtroTag.color }} />}
          </button>
          {menuFiltro && (
            <div className="superficie-flotante absolute right-0 top-full z-50 mt-1 w-56 rounded-lg border p-1 shadow-lg" role="menu">
              <button
                type="button"
                role="menuitem"
                className="w-full rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]"
                onClick={() => {
                  marcas.setSelectedFilterTag(null);
                  setMenuFiltro(false);
                }}
              >
                {t("tags.filterAll")}
              </button>
              {marcas.tags.map((tag) => (
                <button
                  key={tag.id}
                  type="button"
                  role="menuitem"
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]"
                  onClick={() => {
                    marcas.setSelectedFilterTag(tag.id);
                    setMenuFiltro(false);
                  }}
                >
                  <span aria-hidden>{tag.icon || ICONO_POR_DEFECTO}</span>
                  <span className="flex-1 truncate">{tag.name}</span>
                  <span className="text-xs text-muted-foreground">{cuentas.porEtiqueta[tag.id] ?? 0}</span>
                  <span className="size-2 rounded-full" style={{ background: tag.color }} aria-hidden />
                </button>
              ))}
              {filtroTag && (
                <button
                  type="button"
                  role="menuitem"
                  className="mt-1 w-full rounded border-t px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]"
                  onClick={() => {
                    marcas.setSelectedFilterTag(null);
                    setMenuFiltro(false);
                  }}
                >
                  {t("tags.clearFilter")}
                </button>
              )}
            </div>
          )}
        </div>
        <button
          type="button"
          aria-pressed={marcas.isShowingArchived}
          title={t(marcas.isShowingArchived ? "sidebar.activeTooltip" : "sidebar.archivedTooltip")}
          aria-label={t(marcas.isShowingArchived ? "sidebar.activeTooltip" : "sidebar.archivedTooltip")}
          onClick={() => marcas.toggleShowArchived()}
          className={cn("relative grid size-8 place-items-center rounded-md hover:bg-[var(--overlay)]", marcas.isShowingArchived && "text-primary")}
        >
          <Archive className="size-4" aria-hidden />
          {!marcas.isShowingArchived && cuentas.archivadas > 0 && (
            <span className="absolute -right-0.5 -top-0.5 rounded-full bg-primary px-1 text-[9px] text-primary-foreground" data-insignia-archivadas>
              {cuentas.archivadas}
            </span>
          )}
        </button>
      </div>

      {enMarcha.length > 0 && (
        <div className="mx-2 mb-2 rounded-lg border px-2 py-1 text-xs" data-en-marcha>
          <button type="button" className="flex w-full items-center gap-1" onClick={() => setEnMarchaAbierto((a) => !a)} aria-expanded={enMarchaAbierto}>
            {enMarchaAbierto ? <ChevronDown className="size-3.5" aria-hidden /> : <ChevronRight className="size-3.5" aria-hidden />}
            {t("enMarcha.titulo", { count: enMarcha.length })}
          </button>
          {enMarchaAbierto && (
            <ul className="mt-1 flex flex-col gap-0.5">
              {enMarcha.map((e) => (
                <li key={e.id}>
                  <button type="button" className="w-full truncate text-left hover:underline" onClick={() => abrirSesion(e.id)}>
                    {tituloVisible(e)} · <span className="text-muted-foreground">{e.activity ?? t("enMarcha.trabajando")}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {marcas.isShowingArchived && (
        <div className="mx-2 mb-2 flex items-center justify-between rounded-lg bg-[var(--overlay)] px-2 py-1 text-xs" data-banner-archivo>
          <span>
            {t("sidebar.archivedTitle")} ({cuentas.archivadas})
          </span>
          <button type="button" className="text-primary hover:underline" onClick={() => marcas.setShowArchived(false)}>
            {t("sidebar.backToActive")}
          </button>
        </div>
      )}

      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {cargando && <p className="px-2 py-4 text-sm text-muted-foreground">{t("sidebar.loading")}</p>}
        {!cargando && error && (
          <div className="px-2 py-4 text-sm" role="alert" data-lista-fallo>
            <p className="text-destructive">
              {t("sidebar.loadFailed")}: {error}
            </p>
            {reintentar && (
              <button type="button" onClick={reintentar} className="mt-2 rounded-md border px-3 py-1 text-foreground hover:bg-[var(--overlay)]">
                {t("conversation.retry")}
              </button>
            )}
          </div>
        )}
        {!cargando && !error && filtradas.length === 0 && extras.length === 0 && !buscando && (
          <div className="px-2 py-4 text-sm text-muted-foreground" data-lista-vacia>
            <p>
              {marcas.isShowingArchived
                ? t("sidebar.noArchivedFound")
                : marcas.selectedFilterTag
                  ? t("sidebar.noChatsWithTag")
                  : t("sidebar.noChatsFound")}
            </p>
            {!marcas.isShowingArchived && (
              <button type="button" onClick={crear} className="mt-2 rounded-md border px-3 py-1 text-foreground hover:bg-[var(--overlay)]">
                {t("sidebar.startChatWith", { name: nombreAgente })}
              </button>
            )}
          </div>
        )}
        {grupos.map((g) => {
          const plegado = !!marcas.collapsedStages[g.key];
          return (
            <section key={g.key} data-grupo={g.key} className="mb-1">
              <button
                type="button"
                aria-expanded={!plegado}
                onClick={() => {
                  sonidos.click();
                  marcas.toggleStageCollapsed(g.key);
                }}
                className="flex w-full items-center gap-1 px-1 py-1 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground"
              >
                {plegado ? <ChevronRight className="size-3" aria-hidden /> : <ChevronDown className="size-3" aria-hidden />}
                <span className="flex-1 text-left">{t(g.labelKey)}</span>
                <span>{g.sesiones.length}</span>
              </button>
              <AnimatePresence initial={false}>
                {!plegado && (
                  <motion.ul
                    role="listbox"
                    aria-label={t(g.labelKey)}
                    initial={{ height: 0, opacity: 0 }}
                    animate={{ height: "auto", opacity: 1 }}
                    exit={{ height: 0, opacity: 0 }}
                    transition={{ duration: 0.18 }}
                    className="overflow-hidden"
                  >
                    {g.sesiones.map(fila)}
                  </motion.ul>
                )}
              </AnimatePresence>
            </section>
          );
        })}
        {mostrarBusqueda && (
          <section className="mt-2 border-t pt-2" data-busqueda-servidor>
            <div className="flex items-center gap-1 px-1 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground">
              {t("sidebar.searchInChats")}
              {buscando && <Loader2 className="size-3 animate-spin" aria-hidden />}
            </div>
            {buscando && extras.length === 0 && <p className="px-2 py-1 text-xs text-muted-foreground">{t("sidebar.searchingChats")}</p>}
            <ul>
              {extras.map((a) => (
                <li key={a.id}>
                  <button
                    type="button"
                    data-acierto={a.id}
                    onClick={() => abrirSesion(a.id)}
                    className="flex w-full flex-col gap-0.5 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-[var(--overlay)]"
                  >
                    <span className="flex items-center gap-1">
                      <span className="min-w-0 flex-1 truncate">{tituloVisible({ id: a.id, title: a.title })}</span>
                      {marcas.archivedSessionIds.includes(a.id) && (
                        <span className="rounded bg-[var(--overlay-strong)] px-1 text-[10px]">{t("sidebar.archivedBadge")}</span>
                      )}
                    </span>
                    {a.snippet ? (
                      <Fragmento texto={a.snippet} />
                    ) : (
                      a.en_trabajo && <span className="text-xs text-muted-foreground">{t("sidebar.searchFoundInWork")}</span>
                    )}
                  </button>
                </li>
              ))}
            </ul>
            {origenLocal && !buscando && <p className="px-2 py-1 text-xs text-muted-foreground">{t("sidebar.searchLocalOnly")}</p>}
          </section>
        )}
      </div>
      {menuFila && (
        <MenuDeFila datos={menuFila} cerrar={() => setMenuFila(null)} alGestionar={alGestionarEtiquetas} alBorrar={alBorrar} />
      )}
    </div>
  );
}
