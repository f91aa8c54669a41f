// The notes workspace ("Espacios"): spaces and pages in a sidebar, an overview with search,
// and the open page edited in the visual and raw Markdown editors. Every edit goes to the
// store, which writes it to the exchange area. The editors load only when a page opens.
import * as Dialog from "@radix-ui/react-dialog";
import { Check, ChevronRight, Columns2, Copy, MessageSquareShare, FileText, LayoutGrid, Link2, List, Network, Folder, FolderX, NotebookPen, PencilLine, Pin, PinOff, Plus, Search, Trash2 } from "lucide-react";
import { lazy, Suspense, useDeferredValue, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../components/compartido/FloatingPanel";
import { cn } from "../lib/cn";
import { avisar } from "../components/toast/ToastProvider";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../lib/almacenLocal";
import { copiarTexto } from "../lib/enlaces";
import { sonidos } from "../lib/sonidos";
import { useAuthStore } from "../stores/auth";
import { COLORES_PAGINA, CampoEtiquetas, MenuPagina } from "./EtiquetasPagina";
import { esUrlWeb, isValidEntryName, matchesSearch, notesTenantKey, parseTagList, tieneEtiqueta, todasLasEtiquetas, type VozedavNote } from "./notas";
import type { ManejadorEditorNota } from "./editores/EditorNota";
import PageLinkPicker, { paginasConIdentidad } from "./PageLinkPicker";
import { useVozedavStore } from "./useVozedavStore";

const EditorNota = lazy(() => import("./editores/EditorNota"));
const RelacionesPagina = lazy(() => import("./RelacionesPagina"));

export const INTERVALO_NOTAS_MS = 10_000;

type Disposicion = "grid" | "list";
const leerDisposicion = (): Disposicion => (leerLocal(CLAVES_LOCALES.disenoEspacio) === "list" ? "list" : "grid");

interface Pregunta {
  title: string;
  description: string;
  inputLabel?: string;
  initialValue?: string;
  validate?: (v: string) => boolean;
  invalidMessage?: string;
  destructive?: boolean;
  onConfirm: (v: string) => Promise<void>;
}

function PromptDialog({ pregunta, cerrar }: { pregunta: Pregunta; cerrar: () => void }) {
  const { t } = useTranslation("vozedav");
  const [valor, setValor] = useState(pregunta.initialValue ?? "");
  const [probado, setProbado] = useState(false);
  const [trabajando, setTrabajando] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const valido = !pregunta.validate || pregunta.validate(valor);
  const enviar = async (e: FormEvent) => {
    e.preventDefault();
    setProbado(true);
    if (!valido || trabajando) return;
    setTrabajando(true);
    setError(null);
    try {
      await pregunta.onConfirm(valor.trim());
      cerrar();
    } catch {
      setError(t("workspace.operationError"));
    } finally {
      setTrabajando(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(abierto) => !abierto && !trabajando && cerrar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/40" />
        <Dialog.Content className="fixed left-1/2 top-1/3 z-[61] w-[min(26rem,92vw)] -translate-x-1/2 rounded-lg border bg-[var(--surface)] p-4 shadow-xl">
          <form onSubmit={enviar} className="flex flex-col gap-3">
            <Dialog.Title className="font-semibold">{pregunta.title}</Dialog.Title>
            <Dialog.Description className="text-sm text-muted-foreground">{pregunta.description}</Dialog.Description>
            {pregunta.inputLabel && (
              <label className="text-xs">
                {pregunta.inputLabel}
                <input autoFocus value={valor} onChange={(e) => setValor(e.target.value)} className="mt-1 w-full rounded-md border bg-transparent px-2 py-1 text-sm" />
              </label>
            )}
            {probado && !valido && pregunta.invalidMessage && (
              <p role="alert" className="text-xs text-rose-500">
                {pregunta.invalidMessage}
              </p>
            )}
            {error && (
              <p role="alert" className="text-xs text-rose-500">
                {error}
              </p>
            )}
            <div className="flex justify-end gap-2 text-sm">
              <button type="button" disabled={trabajando} onClick={cerrar} className="rounded-md border px-3 py-1">
                {t("workspace.cancel")}
              </button>
              <button type="submit" disabled={trabajando} className={cn("rounded-md px-3 py-1 text-white", pregunta.destructive ? "bg-rose-600" : "bg-[var(--work-accent)]")}>
                {trabajando ? t("exchange.saving") : pregunta.destructive ? t("workspace.delete") : t("workspace.save")}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function estadoDe(n: VozedavNote, t: (k: string) => string): { texto: string; error: boolean } {
  if (n.syncError) return { texto: t("exchange.saveError"), error: true };
  if (n.syncing) return { texto: t("exchange.saving"), error: false };
  if (n.conflict) return { texto: t("exchange.conflictCopy"), error: false };
  return { texto: t("exchange.saved"), error: false };
}

export interface PaginaAlChat {
  title: string;
  content: string;
}

function NoteDocument({ nota, preguntar, alChat }: { nota: VozedavNote; preguntar: (p: Pregunta) => void; alChat?: (p: PaginaAlChat) => void }) {
  const { t } = useTranslation("vozedav");
  const folders = useVozedavStore((s) => s.folders);
  const st = useVozedavStore.getState();
  const [dividido, setDividido] = useState(true);
  const [relaciones, setRelaciones] = useState(false);
  // Open picker: whether "[[" typed in an editor opened it (that "[[" is then replaced).
  const [selector, setSelector] = useState<{ porCorchetes: boolean } | null>(null);
  const editor = useRef<ManejadorEditorNota>(null);
  const [copiado, setCopiado] = useState(false);
  useEffect(() => {
    if (!copiado) return;
    const id = setTimeout(() => setCopiado(false), 1500);
    return () => clearTimeout(id);
  }, [copiado]);
  const copiar = async () => {
    if (await copiarTexto(nota.content)) {
      sonidos.copy();
      setCopiado(true);
    } else avisar({ title: t("workspace.copyError"), variant: "error" });
  };
  const estado = estadoDe(nota, t);
  const abrirEnlace = (documentId: string) => {
    const destino = paginasConIdentidad(useVozedavStore.getState().notes, documentId);
    if (destino.length === 1) st.setActiveNoteId(destino[0].id);
  };
  return (
    <div className="flex h-full min-h-0">
      <article className="mx-auto flex h-full min-w-0 w-full max-w-[1100px] flex-col gap-3 overflow-auto p-4" data-pagina={nota.id}>
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <span data-estado-nota className={estado.error ? "text-rose-500" : "text-muted-foreground"} role={estado.error ? "alert" : undefined}>
            {estado.texto}
          </span>
          <span className="flex-1" />
          <button type="button" aria-pressed={dividido} title={t("workspace.split")} aria-label={t("workspace.split")} onClick={() => setDividido(!dividido)}>
            <Columns2 className="size-4" aria-hidden />
          </button>
          <button type="button" title={t("workspace.linkPage")} aria-label={t("workspace.linkPage")} onClick={() => setSelector({ porCorchetes: false })}>
            <Link2 className="size-4" aria-hidden />
          </button>
          <button type="button" aria-pressed={relaciones} title={t("workspace.relations")} aria-label={t("workspace.relations")} onClick={() => setRelaciones(!relaciones)}>
            <Network className="size-4" aria-hidden />
          </button>
          <button
            type="button"
            title={t("workspace.renamePage")}
            aria-label={t("workspace.renamePage")}
            onClick={() =>
              preguntar({
                title: t("workspace.renamePage"),
                description: t("workspace.renamePageHint"),
                inputLabel: t("workspace.pageTitle"),
                initialValue: nota.title,
                validate: (v) => isValidEntryName(v, []),
                invalidMessage: t("workspace.invalidPageName"),
                onConfirm: (v) => st.renameNote(nota.id, v),
              })
            }
          >
            <PencilLine className="size-4" aria-hidden />
          </button>
          <button type="button" title={nota.pinned ? t("workspace.unpin") : t("workspace.pin")} aria-label={nota.pinned ? t("workspace.unpin") : t("workspace.pin")} onClick={() => st.togglePinNote(nota.id)}>
            {nota.pinned ? <PinOff className="size-4" aria-hidden /> : <Pin className="size-4" aria-hidden />}
          </button>
          <button type="button" title={copiado ? t("workspace.copied") : t("workspace.copy")} aria-label={copiado ? t("workspace.copied") : t("workspace.copy")} onClick={() => void copiar()}>
            {copiado ? <Check className="size-4" aria-hidden /> : <Copy className="size-4" aria-hidden />}
          </button>
          <button
            type="button"
            disabled={nota.syncing}
            title={t("workspace.deletePage")}
            aria-label={t("workspace.deletePage")}
            onClick={() =>
              preguntar({
                title: t("workspace.deletePage"),
                description: t("workspace.deletePageHint", { title: nota.title || t("workspace.untitled") }),
                destructive: true,
                onConfirm: async () => st.deleteNote(nota.id),
              })
            }
          >
            <Trash2 className="size-4" aria-hidden />
          </button>
          {alChat && (
            <button
              type="button"
              data-llevar-a-kav
              title={t("workspace.sendHint")}
              onClick={() => alChat({ title: nota.title.trim() ? nota.title : t("workspace.untitled"), content: nota.content })}
              className="inline-flex items-center gap-1 rounded-md border px-2 py-1 hover:bg-[var(--overlay)]"
            >
              <MessageSquareShare className="size-4" aria-hidden />
              {t("workspace.sendToChat")}
            </button>
          )}
        </div>
        <textarea
          rows={1}
          value={nota.title}
          aria-label={t("workspace.pageTitle")}
          placeholder={t("workspace.untitled")}
          onKeyDown={(e) => e.key === "Enter" && e.preventDefault()}
          onChange={(e) => st.updateNote(nota.id, { title: e.target.value.replace(/[\r\n]+/g, " ") })}
          className="resize-none bg-transparent text-2xl font-semibold outline-none"
        />
        <div className="flex items-center gap-3 text-xs text-muted-foreground">
          <select
            value={nota.folderId ?? ""}
            disabled={nota.syncing}
            aria-label={t("workspace.moveTo")}
            onChange={(e) => st.moveNoteToFolder(nota.id, e.target.value || null)}
            className="rounded border bg-transparent px-1 py-0.5"
          >
            <option value="">{t("workspace.unfiled")}</option>
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
          <span>{t("workspace.wordCount", { count: nota.wordCount })}</span>
        </div>
        <CampoEtiquetas nota={nota} />
        <Suspense fallback={<p className="text-sm text-muted-foreground">…</p>}>
          <EditorNota
            key={nota.id}
            ref={editor}
            texto={nota.content}
            dividido={dividido}
            alCambiar={(content) => st.updateNote(nota.id, { content })}
            alPedirEnlace={() => setSelector({ porCorchetes: true })}
            alAbrirEnlace={abrirEnlace}
          pedirUrl={(titulo, alConfirmar) =>
            preguntar({
              title: titulo,
              description: t("workspace.urlHint"),
              inputLabel: t("workspace.url"),
              initialValue: "https://",
              validate: esUrlWeb,
              invalidMessage: t("workspace.invalidUrl"),
              onConfirm: async (url) => alConfirmar(url),
            })
          }
          />
        </Suspense>
        {selector && (
          <PageLinkPicker
            desde={nota.id}
            elegir={(titulo, documentId) => editor.current?.insertarEnlace(titulo, documentId, selector.porCorchetes)}
            cerrar={() => setSelector(null)}
          />
        )}
      </article>
      {relaciones && (
        <Suspense fallback={null}>
          <RelacionesPagina nota={nota} cerrar={() => setRelaciones(false)} />
        </Suspense>
      )}
    </div>
  );
}

export default function NotesPanel({ open, onClose, onSendToChat }: { open: boolean; onClose: () => void; onSendToChat?: (p: PaginaAlChat) => void }) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const folders = useVozedavStore((s) => s.folders);
  const activeNoteId = useVozedavStore((s) => s.activeNoteId);
  const activeFolderId = useVozedavStore((s) => s.activeFolderId);
  const searchQuery = useVozedavStore((s) => s.searchQuery);
  const busqueda = useDeferredValue(searchQuery);
  const st = useVozedavStore.getState();
  const grupo = useAuthStore((s) => s.activeGroupId);
  const usuario = useAuthStore((s) => s.username);
  const [pregunta, setPregunta] = useState<Pregunta | null>(null);
  const [etiqueta, setEtiqueta] = useState<string | null>(null);
  const [disposicion, setDisposicion] = useState<Disposicion>(leerDisposicion);
  const elegirDisposicion = (d: Disposicion) => {
    setDisposicion(d);
    escribirLocal(CLAVES_LOCALES.disenoEspacio, d);
  };

  useEffect(() => {
    if (!open) return;
    const s = useVozedavStore.getState();
    s.setNotesTenant(notesTenantKey(grupo, usuario));
    void s.syncNotesWithRemote();
    const id = setInterval(() => void useVozedavStore.getState().syncNotesWithRemote(), INTERVALO_NOTAS_MS);
    const alEnfocar = () => void useVozedavStore.getState().syncNotesWithRemote();
    window.addEventListener("focus", alEnfocar);
    return () => {
      clearInterval(id);
      window.removeEventListener("focus", alEnfocar);
    };
  }, [open, grupo, usuario]);

  const activa = notes.find((n) => n.id === activeNoteId) ?? null;
  const espacio = activeFolderId ? (folders.find((f) => f.id === activeFolderId) ?? null) : null;
  const visibles = useMemo(
    () =>
      notes
        .filter((n) => (activeFolderId ? n.folderId === activeFolderId : true) && (!etiqueta || tieneEtiqueta(n, etiqueta)) && matchesSearch(n, busqueda))
        .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)),
    [notes, activeFolderId, busqueda, etiqueta],
  );
  const etiquetas = useMemo(() => todasLasEtiquetas(notes), [notes]);
  const etiquetasVista = useMemo(() => {
    const propias = todasLasEtiquetas(notes.filter((n) => (activeFolderId ? n.folderId === activeFolderId : true)));
    return etiqueta && !propias.some((x) => x === etiqueta) ? [...propias, etiqueta] : propias;
  }, [notes, activeFolderId, etiqueta]);

  const nuevaPagina = () => {
    const carpeta = activa?.folderId ?? activeFolderId ?? null;
    st.createNote(t("workspace.untitled"), carpeta);
  };
  const nuevoEspacio = () =>
    setPregunta({
      title: t("workspace.newSpace"),
      description: t("workspace.newSpaceHint"),
      inputLabel: t("workspace.spaceName"),
      validate: (v) => isValidEntryName(v, useVozedavStore.getState().folders.map((f) => f.name)),
      invalidMessage: t("workspace.invalidSpace"),
      onConfirm: async (v) => {
        const f = useVozedavStore.getState().createFolder(v);
        useVozedavStore.setState({ activeFolderId: f.id, activeNoteId: null });
      },
    });
  const irA = (folderId: string | null, filtro: string | null = null) => {
    useVozedavStore.setState({ activeFolderId: folderId, activeNoteId: null, searchQuery: "" });
    setEtiqueta(filtro);
  };
  const nuevaEtiqueta = (n: VozedavNote) =>
    setPregunta({
      title: t("workspace.newTag"),
      description: t("workspace.newTagHint"),
      inputLabel: t("workspace.tagName"),
      validate: (v) => parseTagList(v).length === 1,
      invalidMessage: t("workspace.invalidTag"),
      onConfirm: async (v) => {
        const actual = useVozedavStore.getState().notes.find((x) => x.id === n.id);
        const [tag] = parseTagList(v);
        if (actual && !tieneEtiqueta(actual, tag)) useVozedavStore.getState().updateNote(n.id, { tags: [...actual.tags, tag] });
      },
    });

  const filaPagina = (n: VozedavNote) => (
    <li key={n.id}>
      <MenuPagina nota={n} nuevaEtiqueta={() => nuevaEtiqueta(n)}>
        <button
          type="button"
          data-fila-pagina={n.id}
          aria-current={n.id === activeNoteId ? "page" : undefined}
          onClick={() => st.setActiveNoteId(n.id)}
          className={cn("flex w-full items-center gap-1.5 rounded px-2 py-0.5 text-left hover:bg-[var(--overlay)]", n.id === activeNoteId && "bg-[var(--surface-active-item)]")}
        >
          <FileText className="size-3.5 shrink-0" style={{ color: COLORES_PAGINA[n.color] }} aria-hidden />
          <span className="min-w-0 flex-1 truncate">{n.title || t("workspace.untitled")}</span>
          {n.syncError ? <span className="size-2 rounded-full bg-red-500" title={t("exchange.saveError")} data-error-nota /> : n.pinned && <Pin className="size-3" aria-hidden />}
        </button>
      </MenuPagina>
    </li>
  );

  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      title={t("workspace.title")}
      icon={<NotebookPen className="size-4" />}
      variant="work"
      headerExtra={
        <label className="relative hidden sm:block">
          <Search className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden />
          <input
            type="search"
            value={searchQuery}
            onChange={(e) => useVozedavStore.setState({ searchQuery: e.target.value, activeNoteId: null })}
            placeholder={t("workspace.searchAll")}
            aria-label={t("workspace.searchAll")}
            className="h-8 w-64 rounded-md border bg-transparent pl-7 pr-2 text-sm"
          />
        </label>
      }
    >
      <div className="flex h-full min-h-0 text-[13px] leading-normal">
        <aside className="flex w-[220px] shrink-0 flex-col gap-2 overflow-y-auto border-r p-2" aria-label={t("workspace.navigation")}>
          <button type="button" onClick={nuevaPagina} className="flex items-center gap-1 rounded-md bg-[var(--work-accent)] px-2 py-1 text-white" data-nueva-pagina>
            <Plus className="size-4" aria-hidden /> {t("workspace.newPage")}
          </button>
          <button type="button" onClick={() => irA(null)} className="text-left font-medium">
            {t("workspace.home")}
          </button>
          <div className="flex items-center justify-between text-[11px] font-semibold uppercase text-muted-foreground">
            <span>{t("workspace.spaces")}</span>
            <button type="button" aria-label={t("workspace.newSpace")} title={t("workspace.newSpace")} onClick={nuevoEspacio}>
              <Plus className="size-3.5" aria-hidden />
            </button>
          </div>
          <ul className="flex flex-col gap-0.5">
            {folders.map((f) => {
              const dentro = notes.filter((n) => n.folderId === f.id);
              return (
                <li key={f.id}>
                  <div className="flex items-center gap-1">
                    <button type="button" aria-label={f.expanded ? t("workspace.collapseSpace") : t("workspace.expandSpace")} onClick={() => st.toggleFolderExpand(f.id)}>
                      <ChevronRight className={cn("size-3.5 transition-transform", f.expanded && "rotate-90")} aria-hidden />
                    </button>
                    <button type="button" data-espacio={f.name} onClick={() => irA(f.id)} className={cn("flex min-w-0 flex-1 items-center gap-1 text-left", activeFolderId === f.id && "font-semibold")}>
                      <Folder className="size-3.5 shrink-0" aria-hidden />
                      <span className="truncate">{f.name}</span>
                      <span className="ml-auto text-[11px] text-muted-foreground">{dentro.length}</span>
                    </button>
                  </div>
                  {f.expanded && <ul className="ml-4">{dentro.map(filaPagina)}</ul>}
                </li>
              );
            })}
            <li>
              <div className="flex items-center gap-1 px-1 text-muted-foreground">
                <span className="flex-1">{t("workspace.unfiled")}</span>
                <span className="text-[11px]">{notes.filter((n) => !n.folderId).length}</span>
              </div>
              <ul className="ml-2">{notes.filter((n) => !n.folderId).map(filaPagina)}</ul>
            </li>
          </ul>
          {etiquetas.length > 0 && (
            <div data-etiquetas-laterales>
              <div className="text-[11px] font-semibold uppercase text-muted-foreground">{t("workspace.tags")}</div>
              <div className="mt-1 flex flex-wrap gap-1">
                {etiquetas.map((tag) => (
                  <button key={tag} type="button" aria-pressed={etiqueta === tag} onClick={() => irA(null, tag)} className={cn("rounded-full px-2 py-0.5 text-xs hover:bg-[var(--overlay)]", etiqueta === tag && "bg-[var(--surface-active-item)] font-medium")}>
                    #{tag}
                  </button>
                ))}
              </div>
            </div>
          )}
        </aside>
        <main className="min-h-0 min-w-0 flex-1 overflow-auto">
          {activa ? (
            <NoteDocument nota={activa} preguntar={setPregunta} alChat={onSendToChat} />
          ) : (
            <section className="p-4">
              {espacio && (
                <div className="mb-2 flex gap-2 text-xs">
                  <button
                    type="button"
                    className="flex items-center gap-1 rounded-md border px-2 py-0.5"
                    onClick={() =>
                      setPregunta({
                        title: t("workspace.renameSpace"),
                        description: t("workspace.renameSpaceHint"),
                        inputLabel: t("workspace.spaceName"),
                        initialValue: espacio.name,
                        validate: (v) => isValidEntryName(v, folders.filter((f) => f.id !== espacio.id).map((f) => f.name)),
                        invalidMessage: t("workspace.invalidSpace"),
                        onConfirm: (v) => st.renameFolder(espacio.id, v),
                      })
                    }
                  >
                    <PencilLine className="size-3.5" aria-hidden /> {t("workspace.renameSpace")}
                  </button>
                  <button
                    type="button"
                    className="flex items-center gap-1 rounded-md border px-2 py-0.5 text-rose-500"
                    onClick={() =>
                      setPregunta({
                        title: t("workspace.deleteSpace"),
                        description: t("workspace.deleteSpaceHint", { name: espacio.name }),
                        destructive: true,
                        onConfirm: async () => {
                          irA(null);
                          await st.deleteFolder(espacio.id);
                        },
                      })
                    }
                  >
                    <FolderX className="size-3.5" aria-hidden /> {t("workspace.deleteSpace")}
                  </button>
                </div>
              )}
              <div className="mb-2 flex flex-wrap items-center gap-2 text-xs">
                <select
                  value={etiqueta ?? ""}
                  aria-label={t("workspace.filterTags")}
                  onChange={(e) => setEtiqueta(e.target.value || null)}
                  className="rounded border bg-transparent px-1 py-0.5"
                >
                  <option value="">{t("workspace.allTags")}</option>
                  {etiquetasVista.map((tag) => (
                    <option key={tag} value={tag}>
                      #{tag}
                    </option>
                  ))}
                </select>
                <div role="group" aria-label={t("workspace.layout")} className="ml-auto flex overflow-hidden rounded-md border">
                  {(
                    [
                      ["grid", LayoutGrid],
                      ["list", List],
                    ] as const
                  ).map(([d, Icono]) => (
                    <button key={d} type="button" aria-pressed={disposicion === d} title={t(`workspace.${d}`)} aria-label={t(`workspace.${d}`)} onClick={() => elegirDisposicion(d)} className={cn("px-1.5 py-0.5", disposicion === d && "bg-[var(--surface-active-item)]")}>
                      <Icono className="size-3.5" aria-hidden />
                    </button>
                  ))}
                </div>
                {etiqueta && (
                  <button type="button" data-filtro-etiqueta onClick={() => setEtiqueta(null)} className="flex items-center gap-1 rounded-full bg-[var(--surface-active-item)] px-2 py-0.5" title={t("workspace.clearFilter")}>
                    #{etiqueta} ×
                  </button>
                )}
              </div>
              <h3 className="mb-2 font-semibold">
                {activeFolderId ? (folders.find((f) => f.id === activeFolderId)?.name ?? "") : t("workspace.pages")}{" "}
                <span className="text-xs font-normal text-muted-foreground">{t("workspace.pageCount", { count: visibles.length })}</span>
              </h3>
              {visibles.length === 0 ? (
                <div className="text-muted-foreground">
                  <p className="font-medium">{busqueda || etiqueta ? t("workspace.noResults") : t("workspace.noPages")}</p>
                  <p className="text-xs">{busqueda || etiqueta ? t("workspace.noResultsHint") : t("workspace.noPagesHint")}</p>
                </div>
              ) : (
                <ul data-disposicion={disposicion} className={disposicion === "grid" ? "grid gap-2 sm:grid-cols-2 lg:grid-cols-3" : "flex flex-col gap-1"}>
                  {visibles.map((n) => (
                    <li key={n.id}>
                      <button type="button" data-tarjeta-nota={n.id} onClick={() => st.setActiveNoteId(n.id)} className={cn("flex w-full gap-1 rounded-md border text-left hover:bg-[var(--overlay)]", disposicion === "grid" ? "flex-col p-3" : "items-baseline gap-3 px-3 py-1.5 [&>span:nth-child(2)]:line-clamp-1 [&>span:nth-child(2)]:flex-1")}>
                        <span className="font-medium">{n.title || t("workspace.untitled")}</span>
                        <span className="line-clamp-2 text-xs text-muted-foreground">{n.content.slice(0, 180)}</span>
                        {n.syncError && <span className="text-[11px] text-rose-500">{t("workspace.notSaved")}</span>}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          )}
        </main>
      </div>
      {pregunta && <PromptDialog pregunta={pregunta} cerrar={() => setPregunta(null)} />}
    </FloatingPanel>
  );
}
