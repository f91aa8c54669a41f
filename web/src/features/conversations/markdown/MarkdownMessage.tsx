// A message's Markdown: no raw HTML, links limited to the allowed schemes, remote images only
// after a click, file and note links shown as chips, the session's highlights on the text.
import { ExternalLink, FileText, FolderOpen, ListChecks, StickyNote } from "lucide-react";
import { parseNoteLink, idEnlazableTarea, resolverEnlaceDeNotaEn, useVozedavStore } from "../../notes";
import { memo, Suspense, use, useMemo, useState, type ReactNode } from "react";
import type { Components } from "react-markdown";
import { agentPathOf, isAgentFileLink } from "../agent-files/paths";
import { downloadAgentFile } from "../agent-files/downloads";
import i18n from "../../../platform/i18n";
import { EVENTOS_PAGINA, emitirEnPagina } from "../../../platform/pageEvents";
import { sonidos } from "../../../platform/sonidos";
import { cn } from "../../../platform/cn";
import { useHighlightsStore, type Resaltado } from "./highlights";
import { conResaltados } from "./highlight";
import { bloquesMarkdown, isHtmlDocument, normalizeBullets, urlSegura } from "./text";
import { cargarPipeline, pipelineCargado } from "./lazyPipeline";

export type ManejadorNotas = (tipo: string, id: string) => void;

export interface PropsMarkdown {
  content: string;
  className?: string;
  sessionId?: string | null;
  onFile?: (ruta: string) => void;
  onNotesLink?: ManejadorNotas;
}

const EXT_ARCHIVO = /\.(pdf|xlsx|xls|docx|doc|csv|png|jpg|jpeg|gif|webp|svg|zip|txt|json|mp3|wav|ogg|oga|m4a|aac|flac|opus|weba)$/i;
const SIN_HIGHLIGHTS: Resaltado[] = [];
const PROSA =
  "text-[14px] leading-[19px] [overflow-wrap:anywhere] [&>*]:mb-[10px] [&>*:last-child]:mb-0 [&_li>p]:mb-0";

export const esEnlaceDeArchivo = (href: string) => isAgentFileLink(href) || EXT_ARCHIVO.test(href.split("?")[0]);

/** What react-markdown may keep of an address: links by the allow-list, images by their own rule. */
export function transformarUrl(url: string, clave: string): string {
  if (clave === "src") {
    const t = url.trim();
    if (/^https?:/i.test(t) || /^data:image\//i.test(t)) return t;
    return urlSegura(t);
  }
  if (/^MEDIA:/i.test(url.trim())) return url.trim();
  return urlSegura(url);
}

const chip =
  "mx-0.5 inline-flex max-w-full items-center gap-1 rounded-md border px-1.5 py-0.5 align-baseline text-[0.92em] hover:bg-[var(--overlay)]";

function ImagenRemota({ src, alt }: { src: string; alt: string }) {
  const [cargar, setCargar] = useState(false);
  let sitio = src;
  try {
    sitio = new URL(src).host;
  } catch {
    /* shown as written */
  }
  if (!cargar) {
    return (
      <button type="button" className={chip} data-imagen-remota={src} onClick={() => setCargar(true)}>
        {i18n.t("chat:imagenRemota.cargar", { sitio })}
      </button>
    );
  }
  return <img src={src} alt={alt} referrerPolicy="no-referrer" className="my-2 max-w-full rounded-md" />;
}

/** A page link of the notes editor, kept in step with the notes as they load and change. */
function ChipDeNota({ href, children }: { href: string; children: ReactNode }) {
  const id = parseNoteLink(href);
  // Subscribed: a reply drawn before the notes were read resolves once they are.
  const destino = useVozedavStore((s) => (id ? resolverEnlaceDeNotaEn(s.notes, id) : null)) ?? { estado: "ninguna" as const };
  // A page is opened only when exactly one page carries that identity.
  if (destino.estado !== "una") {
    return (
      <button
        type="button"
        disabled
        data-kav-note={destino.estado}
        className={cn(chip, "opacity-60")}
        title={i18n.t(destino.estado === "varias" ? "vozedav:workspace.ambiguousLink" : "vozedav:workspace.brokenLink")}
      >
        <StickyNote className="size-3.5" aria-hidden />
        {children}
        {destino.estado === "ninguna" && " ×"}
      </button>
    );
  }
  return (
    <button
      type="button"
      data-kav-note="una"
      className={chip}
      title={i18n.t("vozedav:workspace.openLinkedPage")}
      onClick={() => {
        sonidos.select();
        emitirEnPagina(EVENTOS_PAGINA.abrirNotas, { nota: destino.nota.id });
      }}
    >
      <StickyNote className="size-3.5" aria-hidden />
      {children}
    </button>
  );
}

function Enlace({
  href,
  children,
  onFile,
  onNotesLink,
}: {
  href: string;
  children: ReactNode;
  onFile?: (ruta: string) => void;
  onNotesLink?: ManejadorNotas;
}) {
  if (!href) return <a data-enlace-vacio="">{children}</a>;
  if (href.startsWith("#")) return <span>{children}</span>;
  if (esEnlaceDeArchivo(href)) {
    return (
      <button
        type="button"
        className={chip}
        title={i18n.t("chat:markdown.abrirArchivo")}
        data-enlace-archivo={agentPathOf(href)}
        onClick={() => {
          sonidos.select();
          const ruta = agentPathOf(href);
          if (onFile) onFile(ruta);
          else void downloadAgentFile(ruta);
        }}
      >
        <FileText className="size-3.5 shrink-0" aria-hidden />
        <span className="truncate">{children}</span>
      </button>
    );
  }
  if (/^kav-note:\/\//i.test(href)) return <ChipDeNota href={href}>{children}</ChipDeNota>;
  const voz = /^vozedav:\/\/([a-z]+)\/(.*)$/i.exec(href);
  if (voz && ["note", "folder", "task"].includes(voz[1].toLowerCase())) {
    const tipo = voz[1].toLowerCase();
    const resto = voz[2];
    const Icono = tipo === "note" ? StickyNote : tipo === "folder" ? FolderOpen : ListChecks;
    const titulo = tipo === "note" ? "markdown.abrirNota" : tipo === "folder" ? "markdown.abrirCarpeta" : "markdown.abrirTarea";
    return (
      <button
        type="button"
        className={chip}
        title={i18n.t(`chat:${titulo}`)}
        onClick={() => {
          sonidos.select();
          if (onNotesLink) return onNotesLink(tipo, resto);
          if (tipo === "task") return emitirEnPagina(EVENTOS_PAGINA.abrirKanban, { id: resto });
          if (tipo === "note") return emitirEnPagina(EVENTOS_PAGINA.abrirNotas, { nota: resto.replace(/^note-/, "") });
          // A space: chosen in the store here, so the notes screen opens on it (its listener
          // only knows pages).
          const id = resto.replace(/^folder-/, "");
          const espacio = useVozedavStore.getState().folders.find((f) => f.id === id || idEnlazableTarea(f.id) === id);
          useVozedavStore.setState({ activeNoteId: null, activeFolderId: espacio?.id ?? id });
          emitirEnPagina(EVENTOS_PAGINA.abrirNotas);
        }}
      >
        <Icono className="size-3.5" aria-hidden />
        {children}
      </button>
    );
  }
  return (
    <a href={href} target="_blank" rel="noreferrer noopener" className="text-primary underline underline-offset-2">
      {children}
      <ExternalLink className="ml-0.5 inline size-3 align-[-1px]" aria-hidden />
    </a>
  );
}

function crearComponentes(
  resaltados: Resaltado[],
  sessionId: string | null | undefined,
  onFile?: (ruta: string) => void,
  onNotesLink?: ManejadorNotas,
): Components {
  const r = (hijos: ReactNode) => conResaltados(hijos, resaltados, sessionId);
  return {
    h1: ({ children }) => <h1 className="mb-2 text-lg font-semibold">{r(children)}</h1>,
    h2: ({ children }) => <h2 className="mb-2 text-base font-semibold">{r(children)}</h2>,
    h3: ({ children }) => <h3 className="mb-1.5 font-semibold">{r(children)}</h3>,
    h4: ({ children }) => <h4 className="mb-1.5 font-medium">{r(children)}</h4>,
    p: ({ children }) => <p>{r(children)}</p>,
    strong: ({ children }) => <strong>{r(children)}</strong>,
    em: ({ children }) => <em>{r(children)}</em>,
    li: ({ children }) => <li>{r(children)}</li>,
    blockquote: ({ children }) => <blockquote className="border-l-2 pl-3 text-muted-foreground">{r(children)}</blockquote>,
    ul: ({ children }) => <ul className="list-disc pl-5">{children}</ul>,
    ol: ({ children }) => <ol className="list-decimal pl-5">{children}</ol>,
    hr: () => <hr className="my-3 border-border" />,
    table: ({ children }) => (
      <div className="my-2 overflow-x-auto rounded-md border">
        <table className="w-full border-collapse text-left">{children}</table>
      </div>
    ),
    th: ({ children }) => <th className="border-b px-2 py-1 font-semibold">{children}</th>,
    td: ({ children }) => <td className="border-b px-2 py-1">{children}</td>,
    code: ({ children, className: c }) => (
      <code className={cn("rounded-[5px] bg-[var(--overlay-strong)] px-1 font-mono", c)} style={{ fontSize: 12.5 }}>
        {children}
      </code>
    ),
    pre: ({ children, node }) => {
      const hijo = node?.children?.[0] as { tagName?: string; properties?: { className?: string[] }; children?: { value?: string }[] } | undefined;
      const codigo = hijo?.tagName === "code" ? (hijo.children ?? []).map((c) => c.value ?? "").join("") : "";
      const lenguaje = (hijo?.properties?.className ?? []).map(String).find((c) => c.startsWith("language-"))?.slice(9) ?? "";
      return (
        <div className="relative my-2">
          {isHtmlDocument(codigo, lenguaje) && (
            <button
              type="button"
              className="absolute right-2 top-2 rounded border bg-background px-2 py-0.5 text-xs"
              onClick={() => emitirEnPagina(EVENTOS_PAGINA.mostrarVisual, { html: codigo })}
            >
              {i18n.t("chat:canvas.view")}
            </button>
          )}
          <pre className="overflow-x-auto rounded-md border p-3 font-mono [&_code]:bg-transparent [&_code]:p-0">{children}</pre>
        </div>
      );
    },
    img: ({ src, alt }) => {
      const s = typeof src === "string" ? src.trim() : "";
      if (!s || /^http:/i.test(s)) return null;
      if (/^https:/i.test(s)) return <ImagenRemota src={s} alt={alt ?? ""} />;
      return <img src={s} alt={alt ?? ""} className="my-2 max-w-full rounded-md" />;
    },
    a: ({ href, children }) => (
      <Enlace href={typeof href === "string" ? href : ""} onFile={onFile} onNotesLink={onNotesLink}>
        {children}
      </Enlace>
    ),
  };
}

// One block parsed on its own: while a reply grows, the blocks before the last keep their
// text and are not parsed again.
const Bloque = memo(function Bloque({ texto, componentes }: { texto: string; componentes: Components }) {
  const { renderizarMarkdown } = pipelineCargado() ?? use(cargarPipeline());
  return renderizarMarkdown(texto, componentes, transformarUrl);
});

function MarkdownMessage({ content, className, sessionId, onFile, onNotesLink }: PropsMarkdown) {
  const resaltados = useHighlightsStore((s) => (sessionId ? (s.porSesion[sessionId] ?? SIN_HIGHLIGHTS) : SIN_HIGHLIGHTS));
  const componentes = useMemo(
    () => crearComponentes(resaltados, sessionId, onFile, onNotesLink),
    [resaltados, sessionId, onFile, onNotesLink],
  );
  const bloques = useMemo(() => bloquesMarkdown(normalizeBullets(content)), [content]);
  // Until the pipeline is in (a message drawn in the start's first moments), the message's
  // text is there as it came.
  return (
    <div className={cn(PROSA, className)}>
      <Suspense fallback={<p className="whitespace-pre-wrap">{content}</p>}>
        {bloques.map((b, i) => (
          <Bloque key={i} texto={b} componentes={componentes} />
        ))}
      </Suspense>
    </div>
  );
}

export default memo(MarkdownMessage);
