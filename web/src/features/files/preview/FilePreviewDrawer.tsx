// A file mentioned in a message, previewed in a drawer on the right.
import { AnimatePresence, motion } from "motion/react";
import { ExternalLink, Loader2, X } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { FileIcon, nombreSinIdDeSubida } from "../../conversations";
import { useFocusTrap } from "../../../ui/shared/focusTrap";
import { useEnPilaSuperpuesta } from "../../../ui/shared/overlayStack";
import { sonidos } from "../../../platform/sonidos";
import { BotonIcono, DescargarYCopiar } from "./BotonesPrevia";
import FilePreviewBody from "./FilePreviewBody";
import { useFilePreview } from "./useFilePreview";
import { useAccionesPrevia } from "./usePreviewActions";

export default function FilePreviewDrawer({ path, open, onClose }: { path: string | null; open: boolean; onClose: () => void }) {
  const { t } = useTranslation("chat");
  const visible = open && !!path;
  const preview = useFilePreview(path, visible);
  const acciones = useAccionesPrevia(preview);
  const cerrar = () => {
    sonidos.cancel();
    onClose();
  };
  useEnPilaSuperpuesta(visible, cerrar);
  // A modal drawer: the focus goes into it (or the keyboard would act on the chat under the
  // veil), stays in it, and goes back to the file that opened it.
  const cajon = useRef<HTMLElement>(null);
  useFocusTrap(cajon, visible && !!preview, "modal");
  const ancho = preview?.isHtml ? "w-[min(96vw,72rem)]" : "w-[min(96vw,44rem)]";
  return (
    <AnimatePresence>
      {visible && preview && (
        <motion.div className="fixed inset-0 z-50 flex justify-end bg-black/40" onClick={cerrar} initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} data-velo>
          <motion.aside
            ref={cajon}
            role="dialog"
            aria-modal="true"
            aria-label={preview.fileName}
            data-cajon-previa={path}
            onClick={(e) => e.stopPropagation()}
            className={`superficie-flotante flex h-full ${ancho} flex-col border-l shadow-xl`}
            initial={{ x: 40 }}
            animate={{ x: 0 }}
            exit={{ x: 40 }}
          >
            <header className="flex items-center gap-2 border-b px-3 py-2">
              <FileIcon path={preview.path} className="size-5" />
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium">{nombreSinIdDeSubida(preview.fileName)}</div>
                <div className="truncate text-xs text-muted-foreground" title={preview.path}>
                  {preview.path}
                </div>
              </div>
              <button
                type="button"
                title={t("fileCenter.openSystemTooltip")}
                onClick={() => void acciones.abrirConSistema()}
                className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-[var(--overlay)]"
              >
                {acciones.abriendo ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <ExternalLink className="size-3.5" aria-hidden />}
                {t("fileCenter.openSystemFull")}
              </button>
              <DescargarYCopiar preview={preview} acciones={acciones} />
              <BotonIcono titulo={t("actions.cancel")} onClick={cerrar}>
                <X className="size-4" aria-hidden />
              </BotonIcono>
            </header>
            <div className="min-h-0 flex-1 overflow-auto">
              <FilePreviewBody preview={preview} abriendo={acciones.abriendo} abrirConSistema={() => void acciones.abrirConSistema()} descargar={acciones.descargar} />
            </div>
          </motion.aside>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
