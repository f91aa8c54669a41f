// The file center's preview pane: the chosen file with its actions, or a prompt to choose one.
import { ArrowLeft, ExternalLink, Eye, Loader2, Maximize2, Minimize2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { FileIcon, nombreSinIdDeSubida } from "../../conversations";
import { sonidos } from "../../../platform/sonidos";
import { BotonIcono, DescargarYCopiar } from "../preview/BotonesPrevia";
import FilePreviewBody from "../preview/FilePreviewBody";
import { useFilePreview } from "../preview/useFilePreview";
import { useAccionesPrevia } from "../preview/usePreviewActions";

export default function FileCenterPreview({
  path,
  ancho,
  completa,
  setCompleta,
  cerrar,
}: {
  path: string | null;
  ancho: boolean;
  completa: boolean;
  setCompleta: (v: boolean) => void;
  cerrar: () => void;
}) {
  const { t } = useTranslation("chat");
  const preview = useFilePreview(path, !!path);
  const acciones = useAccionesPrevia(preview);
  if (!path || !preview) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground" data-centro-sin-seleccion>
        <Eye className="size-8 opacity-40" aria-hidden />
        {t("fileCenter.selectFilePrompt")}
      </div>
    );
  }
  return (
    <div className="flex h-full min-h-0 flex-col" data-centro-previa={path}>
      <header className="flex items-center gap-2 border-b px-3 py-2">
        {!ancho && (
          <BotonIcono titulo={t("fileCenter.backToList")} onClick={cerrar}>
            <ArrowLeft className="size-4" aria-hidden />
          </BotonIcono>
        )}
        <FileIcon path={path} className="size-5" />
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{nombreSinIdDeSubida(preview.fileName)}</span>
        <DescargarYCopiar preview={preview} acciones={acciones} />
        <BotonIcono titulo={t("fileCenter.openSystemTooltip")} onClick={() => void acciones.abrirConSistema()}>
          {acciones.abriendo ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <ExternalLink className="size-4" aria-hidden />}
        </BotonIcono>
        {ancho && (
          <BotonIcono titulo={t(completa ? "fileCenter.collapsePreview" : "fileCenter.expandPreview")} onClick={() => setCompleta(!completa)}>
            {completa ? <Minimize2 className="size-4" aria-hidden /> : <Maximize2 className="size-4" aria-hidden />}
          </BotonIcono>
        )}
        <BotonIcono
          titulo={t("fileCenter.closePreview")}
          onClick={() => {
            sonidos.select();
            cerrar();
          }}
        >
          <X className="size-4" aria-hidden />
        </BotonIcono>
      </header>
      <div className="min-h-0 flex-1 overflow-auto">
        <FilePreviewBody preview={preview} abriendo={acciones.abriendo} abrirConSistema={() => void acciones.abrirConSistema()} descargar={acciones.descargar} />
      </div>
    </div>
  );
}
