// The notes workspace ("Espacios"): spaces and pages in a sidebar, an overview with search,
// and the open page edited in the visual and raw Markdown editors. Every edit goes to the
// store, which writes it to the exchange area. The editors load only when a page opens.
import * as Dialog from "@radix-ui/react-dialog";
import { ArrowLeft, Check, ChevronRight, Columns2, Copy, Link2, MessageSquare, MessageSquareShare, Network, NotebookPen, PanelLeft, PencilLine, Pin, PinOff, Trash2, X } from "lucide-react";
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import BarraArrastre from "../../ui/shared/BarraArrastre";
import FloatingPanel from "../../ui/shared/FloatingPanel";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { ES_ESCRITORIO } from "../../platform/platform";
import { cn } from "../../platform/cn";
import { avisar } from "../../ui/toast/ToastProvider";
import { copiarTexto } from "../../platform/links";
import { sonidos } from "../../platform/sonidos";
import { useAuthStore } from "../../platform/stores/auth";
import { useEnPilaSuperpuesta } from "../../ui/shared/overlayStack";
import { useResponsiveLayout } from "../../ui/shared/useResponsiveLayout";
import { CampoEtiquetas } from "./EtiquetasPagina";
import { esUrlWeb, notesTenantKey, parseTagList, tieneEtiqueta, type VozedavFolder, type VozedavNote } from "./notes";
import type { ManejadorEditorNota } from "./editors/EditorNota";
import PageLinkPicker, { paginasConIdentidad } from "./PageLinkPicker";
import NotesOverview from "./NotesOverview";
import NotesSidebar from "./NotesSidebar";
import { preguntaNuevoEspacio, preguntaRenombrarEspacio, preguntaRenombrarPagina } from "./notePrompts";
import { useVozedavStore } from "./useVozedavStore";
import { nombreDeEspacio, type VistaNotas } from "./notesView";

const EditorNota = lazy(() => import("./editors/EditorNota"));
const RelacionesPagina = lazy(() => import("./RelacionesPagina"));

export const INTERVALO_NOTAS_MS = 10_000;
/** Below this width the sidebar and the page take the whole panel in turn. */
const ANCHO_ESTRECHO = 768;

export interface Pregunta {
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
        <Dialog.Content className="fixed left-1/2 top-1/3 z-[61] w-[min(26rem,92vw)] -translate-x-1/2 rounded-lg border bg-[var(--nota-papel)] p-4 shadow-xl" data-tokens-notas>
          <form onSubmit={enviar} className="flex flex-col gap-3">
            <Dialog.Title className="font-semibold">{pregunta.title}</Dialog.Title>
            <Dialog.Description className="text-sm text-[var(--nota-tenue)]">{pregunta.description}</Dialog.Description>
            {pregunta.inputLabel && (
              <label className="text-xs">
                {pregunta.inputLabel}
                <input autoFocus value={valor} onChange={(e) => setValor(e.target.value)} className="mt-1 w-full rounded-md border bg-transparent px-2 py-1 text-sm" />
              </label>
            )}
            {probado && !valido && pregunta.invalidMessage && (
              <p role="alert" className="text-xs text-[var(--nota-peligro)]">
                {pregunta.invalidMessage}
              </p>
            )}
            {error && (
              <p role="alert" className="text-xs text-[var(--nota-peligro)]">
                {error}
              </p>
            )}
            <div className="flex justify-end gap-2 text-sm">
              <button type="button" disabled={trabajando} onClick={cerrar} className="rounded-md border px-3 py-1">
                {t("workspace.cancel")}
              </button>
              <button type="submit" disabled={trabajando} className={cn("rounded-md px-3 py-1", pregunta.destructive ? "bg-[var(--nota-peligro)] text-white" : "bg-[var(--nota-acento)] text-[var(--nota-acento-tinta)]")}>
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
  // The visual editor alone unless the user asks for both (a protected page shows both anyway).
  const [dividido, setDividido] = useState(false);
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
  // The title box grows with its text (one row when short, more when it wraps).
  const titulo = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = titulo.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight + el.offsetHeight - el.clientHeight}px`; // borders too
  });
  const abrirEnlace = (documentId: string) => {
    const destino = paginasConIdentidad(useVozedavStore.getState().notes, documentId);
    if (destino.length === 1) st.setActiveNoteId(destino[0].id);
  };
  return (
    <div className="flex h-full min-h-0">
      <article className="mx-auto flex h-full min-w-0 w-full max-w-[1100px] flex-col gap-3 overflow-auto p-4" data-pagina={nota.id}>
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <span data-estado-nota className={estado.error ? "text-[var(--nota-peligro)]" : "text-[var(--nota-tenue)]"} role={estado.error ? "alert" : undefined}>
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
            onClick={() => preguntar(preguntaRenombrarPagina(t, nota))}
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
              className="inline-flex items-center gap-1 rounded-md border px-2 py-1 hover:bg-[var(--nota-hover)]"
            >
              <MessageSquareShare className="size-4" aria-hidden />
              {t("workspace.sendToChat")}
            </button>
          )}
        </div>
        <textarea
          ref={titulo}
          rows={1}
          data-titulo-pagina
          value={nota.title}
          aria-label={t("workspace.pageTitle")}
          placeholder={t("workspace.untitled")}
          onKeyDown={(e) => e.key === "Enter" && e.preventDefault()}
          onChange={(e) => st.updateNote(nota.id, { title: e.target.value.replace(/[\r\n]+/g, " ") })}
          className="shrink-0 resize-none overflow-hidden bg-transparent text-2xl font-semibold outline-none"
        />
        <div className="flex items-center gap-3 text-xs text-[var(--nota-tenue)]">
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
        <Suspense fallback={<p className="text-sm text-[var(--nota-tenue)]">…</p>}>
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
  const grupo = useAuthStore((s) => s.activeGroupId);
  const usuario = useAuthStore((s) => s.username);
  const { width } = useResponsiveLayout();
  const estrecha = width < ANCHO_ESTRECHO;
  const [pregunta, setPregunta] = useState<Pregunta | null>(null);
  const [etiqueta, setEtiqueta] = useState<string | null>(null);
  const [vistaElegida, setVista] = useState<VistaNotas>("home");
  const [barraVisible, setBarraVisible] = useState(false);
  const [enfocarBusqueda, setEnfocarBusqueda] = useState(0);
  const campoBusqueda = useRef<HTMLInputElement>(null);
  const raiz = useRef<HTMLDivElement>(null);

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

  // The focus comes into the panel and goes back to what opened it, if that is still there.
  useEffect(() => {
    if (!open) return;
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    raiz.current?.focus();
    return () => {
      requestAnimationFrame(() => {
        if (previo?.isConnected) previo.focus();
      });
    };
  }, [open]);

  // On a narrow window the shown sidebar sits above the panel: Escape or the back gesture hides it first.
  useEnPilaSuperpuesta(open && estrecha && barraVisible, () => setBarraVisible(false));

  useEffect(() => {
    if (activeNoteId) setBarraVisible(false);
  }, [activeNoteId]);

  useEffect(() => {
    if (enfocarBusqueda) campoBusqueda.current?.focus();
  }, [enfocarBusqueda]);

  const activa = notes.find((n) => n.id === activeNoteId) ?? null;
  // A space chosen from elsewhere (a link in the chat) shows that space.
  const vista: VistaNotas = activeFolderId && !activa ? "space" : vistaElegida;

  const ir = (v: VistaNotas, espacio: string | null = null) => {
    useVozedavStore.setState({ activeNoteId: null, activeFolderId: v === "space" ? espacio : null, searchQuery: "" });
    setVista(v);
    setEtiqueta(null);
    setBarraVisible(false);
  };
  const nuevaPagina = () => {
    const carpeta = activa ? activa.folderId : vista === "space" ? activeFolderId : null;
    useVozedavStore.getState().createNote(t("workspace.untitled"), carpeta);
  };
  const nuevoEspacio = () => setPregunta(preguntaNuevoEspacio(t, (f) => ir("space", f.id)));
  const renombrarEspacio = (f: VozedavFolder) => setPregunta(preguntaRenombrarEspacio(t, f));
  const renombrarPagina = (n: VozedavNote) => setPregunta(preguntaRenombrarPagina(t, n));
  const eliminarEspacio = (f: VozedavFolder) =>
    setPregunta({
      title: t("workspace.deleteSpace"),
      description: t("workspace.deleteSpaceHint", { name: f.name }),
      destructive: true,
      onConfirm: async () => {
        await useVozedavStore.getState().deleteFolder(f.id);
        ir("home");
      },
    });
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

  const nombreEspacio = (id: string | null) => nombreDeEspacio(folders, id, t("workspace.unfiled"));
  const migas = activa
    ? [t("workspace.title"), nombreEspacio(activa.folderId), activa.title || t("workspace.untitled")]
    : vista === "space"
      ? [t("workspace.title"), nombreEspacio(activeFolderId)]
      : [t({ home: "workspace.home", recent: "workspace.recent", pinned: "workspace.pinned" }[vista])];

  const mostrarBarra = !estrecha || barraVisible;
  const mostrarPrincipal = !estrecha || !barraVisible;
  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      title={t("workspace.title")}
      icon={<NotebookPen className="size-4" />}
      variant="work"
      sinCabecera
    >
      <div ref={raiz} tabIndex={-1} className="flex h-full min-h-0 outline-none" data-panel-notas data-tokens-notas data-estrecha={estrecha ? "1" : undefined}>
        {mostrarBarra && (
          <aside
            className={cn("flex shrink-0 flex-col overflow-y-auto bg-[var(--nota-barra)]", estrecha ? "w-full" : "border-r")}
            style={estrecha ? undefined : { width: width <= 1024 ? 205 : 220 }}
            aria-label={t("workspace.navigation")}
          >
            {estrecha && (
              <div className="flex justify-end px-2 pt-2">
                <button type="button" aria-label={t("workspace.closeNavigation")} title={t("workspace.closeNavigation")} onClick={() => setBarraVisible(false)} className="rounded p-1 hover:bg-[var(--nota-hover)]">
                  <X className="size-4" aria-hidden />
                </button>
              </div>
            )}
            <NotesSidebar
              vista={vista}
              etiqueta={etiqueta}
              ir={ir}
              abrir={(id) => {
                useVozedavStore.getState().setActiveNoteId(id);
                setBarraVisible(false);
              }}
              filtrar={(tag) => {
                ir("home");
                setEtiqueta(tag);
              }}
              buscar={() => {
                ir("home");
                setEnfocarBusqueda((x) => x + 1);
              }}
              nuevaPagina={nuevaPagina}
              nuevoEspacio={nuevoEspacio}
              renombrarEspacio={renombrarEspacio}
              renombrarPagina={renombrarPagina}
              nuevaEtiqueta={nuevaEtiqueta}
            />
          </aside>
        )}
        {mostrarPrincipal && (
          <main className="flex min-h-0 min-w-0 flex-1 flex-col">
            <BarraArrastre className="flex h-[44px] shrink-0 items-center gap-2 border-b px-3 text-xs" data-barra-notas>
              {estrecha && (
                <button type="button" aria-label={t("workspace.openNavigation")} title={t("workspace.openNavigation")} onClick={() => setBarraVisible(true)} className="rounded p-1 hover:bg-[var(--nota-hover)]">
                  <PanelLeft className="size-4" aria-hidden />
                </button>
              )}
              {activa && (
                <button type="button" aria-label={t("workspace.backToPages")} title={t("workspace.backToPages")} onClick={() => ir("space", activa.folderId)} className="rounded p-1 hover:bg-[var(--nota-hover)]">
                  <ArrowLeft className="size-4" aria-hidden />
                </button>
              )}
              {/* The breadcrumb is text only: presses on it move the window like the bar around it. */}
              <nav aria-label={t("workspace.navigation")} className="pointer-events-none flex min-w-0 flex-1 items-center gap-1 text-[var(--nota-tenue)]" data-migas>
                {migas.map((m, i) => (
                  <span key={i} className={cn("flex min-w-0 items-center gap-1", i === migas.length - 1 && "text-[var(--nota-texto)]")}>
                    {i > 0 && <ChevronRight className="size-3 shrink-0" aria-hidden />}
                    <span className="truncate">{m}</span>
                  </span>
                ))}
              </nav>
              <button type="button" onClick={onClose} data-notas-chat className="flex h-7 shrink-0 items-center gap-1 rounded-md border px-2 hover:bg-[var(--nota-hover)]">
                <MessageSquare className="size-3.5" aria-hidden /> {t("workspace.chat")}
              </button>
              {ES_ESCRITORIO && !estrecha && <ControlesDeVentana />}
            </BarraArrastre>
            <div className="min-h-0 flex-1 overflow-auto">
              {activa ? (
                <NoteDocument nota={activa} preguntar={setPregunta} alChat={onSendToChat} />
              ) : (
                <NotesOverview
                  vista={vista}
                  etiqueta={etiqueta}
                  setEtiqueta={setEtiqueta}
                  ir={ir}
                  nuevaPagina={nuevaPagina}
                  nuevoEspacio={nuevoEspacio}
                  renombrarEspacio={renombrarEspacio}
                  eliminarEspacio={eliminarEspacio}
                  renombrarPagina={renombrarPagina}
                  campoBusqueda={campoBusqueda}
                />
              )}
            </div>
          </main>
        )}
      </div>
      {pregunta && <PromptDialog pregunta={pregunta} cerrar={() => setPregunta(null)} />}
    </FloatingPanel>
  );
}
