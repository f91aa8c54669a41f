// The inside of a preview: the renderer chosen for the file, from an image to a locked-down
// HTML document, or a card that offers the system's application for what cannot be shown.
import { AlertTriangle, Download, ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useMemo, useRef, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { FileIcon, CodeBlockCard, MarkdownMessage, AudioPlayerCard, direccionDeDatos, friendlyAudioName } from "../../conversations";
import DocumentFrame from "../documents/DocumentFrame";
import { useDocumentoLienzo } from "../documents/useDocumentoLienzo";
import { bytesDeBase64 } from "../../../platform/base64";
import { vistaDePrevia } from "./preview";
import type { VistaPrevia } from "./useFilePreview";

export interface PropsCuerpo {
  preview: VistaPrevia;
  abriendo: boolean;
  abrirConSistema: () => void;
  descargar: () => void;
}

function Espera({ texto }: { texto: string }) {
  return (
    <div className="flex h-full min-h-40 items-center justify-center gap-2 text-sm text-muted-foreground" role="status">
      <Loader2 className="size-4 animate-spin" aria-hidden /> {texto}
    </div>
  );
}

export function TarjetaBinaria({ preview, abriendo, abrirConSistema, descargar, aviso }: PropsCuerpo & { aviso: string }) {
  const { t } = useTranslation("chat");
  return (
    <div className="flex h-full min-h-60 flex-col items-center justify-center gap-3 p-6 text-center" data-previa-binaria>
      <FileIcon path={preview.path} className="size-12" />
      <div className="font-medium">{preview.fileName}</div>
      <p className="max-w-sm text-sm text-muted-foreground">{aviso}</p>
      <div className="flex gap-2">
        <button type="button" onClick={abrirConSistema} disabled={abriendo} className="flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground">
          {abriendo ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <ExternalLink className="size-4" aria-hidden />}
          {t("fileCenter.openSystemFull")}
        </button>
        <button type="button" onClick={descargar} className="flex items-center gap-1.5 rounded-md border px-3 py-1.5 text-sm hover:bg-[var(--overlay)]">
          <Download className="size-4" aria-hidden /> {t("fileCenter.download")}
        </button>
      </div>
    </div>
  );
}

function VistaPdf({ base64, titulo }: { base64: string; titulo: string }) {
  const url = useMemo(() => URL.createObjectURL(new Blob([bytesDeBase64(base64)], { type: "application/pdf" })), [base64]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  return <embed src={url} type="application/pdf" title={titulo} className="h-full min-h-[60vh] w-full" data-previa-pdf />;
}

function VistaDocx({ html }: { html: string }) {
  const caja = useRef<HTMLDivElement>(null);
  // Internal links of the document scroll to their heading inside the preview.
  const alPulsar = (e: MouseEvent) => {
    const enlace = (e.target as HTMLElement).closest?.("[data-ancla]");
    if (!enlace) return;
    e.preventDefault();
    const id = enlace.getAttribute("data-ancla") ?? "";
    const destino = caja.current?.querySelector(`[id="${CSS.escape(id)}"]`) ?? caja.current?.querySelector(`[id="${CSS.escape(id.replace(/^user-content-/, ""))}"]`);
    destino?.scrollIntoView({ behavior: "smooth", block: "center" });
  };
  return (
    <div className="p-4">
      <div
        ref={caja}
        onClick={alPulsar}
        data-previa-docx
        className="prose mx-auto max-w-3xl rounded-md border bg-white p-8 text-[14px] text-zinc-900 shadow-sm [&_[data-ancla]]:cursor-pointer [&_[data-ancla]]:text-blue-700 [&_[data-ancla]]:underline [&_a]:text-blue-700 [&_a]:underline [&_h1]:text-xl [&_h1]:font-semibold [&_h2]:text-lg [&_h2]:font-semibold [&_p]:mb-2 [&_table]:border-collapse [&_td]:border [&_td]:px-2"
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </div>
  );
}

function VistaHtml({ texto, ruta, titulo }: { texto: string; ruta: string; titulo: string }) {
  const { t } = useTranslation("chat");
  const r = useDocumentoLienzo(texto, 0, ruta);
  if (!r?.documento) return <Espera texto={t("fileCenter.previewLoading")} />;
  return (
    <div className="flex h-full min-h-[60vh] flex-col">
      {r.incompletos > 0 && <AvisoIncompleto />}
      <div className="min-h-0 flex-1">
        <DocumentFrame documento={r.documento} titulo={titulo} />
      </div>
    </div>
  );
}

export function AvisoIncompleto() {
  const { t } = useTranslation("chat");
  return (
    <div className="flex items-center gap-2 border-b bg-amber-500/10 px-3 py-1.5 text-xs text-amber-700" data-documento-incompleto>
      <AlertTriangle className="size-3.5 shrink-0" aria-hidden /> {t("fileCenter.htmlIncomplete")}
    </div>
  );
}

export default function FilePreviewBody(props: PropsCuerpo) {
  const { t } = useTranslation("chat");
  const { preview } = props;
  const vista = vistaDePrevia(preview, preview);
  const data = preview.data;
  switch (vista) {
    case "cargando":
      return <Espera texto={t("fileCenter.previewLoading")} />;
    case "error":
      return (
        <div className="flex h-full min-h-40 items-center justify-center gap-2 text-sm text-destructive" role="alert" data-previa-error>
          <AlertTriangle className="size-4" aria-hidden /> {t("fileCenter.previewLoadError")}
        </div>
      );
    case "imagen":
      return (
        <div className="flex justify-center p-4">
          <img src={direccionDeDatos(data!, preview.path)} alt={preview.fileName} className="max-h-[80vh] max-w-full object-contain" data-previa-imagen />
        </div>
      );
    case "pdf":
      return <VistaPdf base64={data!.base64} titulo={preview.fileName} />;
    case "docx-fallo":
      return <TarjetaBinaria {...props} aviso={t("fileCenter.docxConversionFailed")} />;
    case "docx-convirtiendo":
      return <Espera texto={t("fileCenter.docxConverting")} />;
    case "docx":
      return <VistaDocx html={preview.docxHtml!} />;
    case "markdown":
      return (
        <div className="p-4" data-previa-markdown>
          <MarkdownMessage content={preview.textContent ?? ""} />
        </div>
      );
    case "html":
      return <VistaHtml texto={preview.textContent ?? ""} ruta={preview.path} titulo={preview.fileName} />;
    case "texto":
      return (
        <pre className="whitespace-pre-wrap break-words p-4 font-mono text-[12.5px]" data-previa-texto>
          {preview.textContent}
        </pre>
      );
    case "audio":
      return (
        <div className="p-4">
          <AudioPlayerCard src={direccionDeDatos(data!, preview.path)} nombre={friendlyAudioName(preview.fileName, t("audio.generatedTitle"))} ruta={preview.path} />
        </div>
      );
    case "binario":
      return <TarjetaBinaria {...props} aviso={t("fileCenter.binaryNotice")} />;
    default:
      return (
        <div className="p-4">
          <CodeBlockCard code={preview.textContent ?? ""} lang={preview.ext} />
        </div>
      );
  }
}
