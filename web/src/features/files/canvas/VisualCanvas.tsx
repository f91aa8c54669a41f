// The floating panel that shows a visual view (or any agent HTML page) through the locked-down frame.
import { Download, LayoutDashboard, RotateCcw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../../../ui/shared/FloatingPanel";
import { guardarContenidoEnDescargas } from "../../conversations";
import DocumentFrame from "../documents/DocumentFrame";
import { useDocumentoLienzo } from "../documents/useDocumentoLienzo";
import { sonidos } from "../../../platform/sonidos";
import { AvisoIncompleto } from "../preview/FilePreviewBody";
import { nombreDeDescarga } from "./views";

export default function VisualCanvas({ open, onClose, html, titulo, path }: { open: boolean; onClose: () => void; html: string | null; titulo?: string | null; path?: string | null }) {
  const { t } = useTranslation("chat");
  const [recargas, setRecargas] = useState(0);
  const r = useDocumentoLienzo(open ? html : null, `${open}-${recargas}`, path ?? null);
  const nombre = titulo || t("canvas.title");
  // The document as it is shown goes where agent files go, and the toast names the place.
  const guardar = async () => {
    if (!r?.documento) return;
    if (await guardarContenidoEnDescargas(nombreDeDescarga(titulo), r.documento)) sonidos.copy();
  };
  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      title={nombre}
      icon={<LayoutDashboard className="size-4" aria-hidden />}
      headerExtra={
        <div className="flex items-center gap-1" data-lienzo-acciones>
          <button type="button" title={t("canvas.reload")} aria-label={t("canvas.reload")} onClick={() => setRecargas((n) => n + 1)} className="rounded-md p-1.5 hover:bg-[var(--overlay)]">
            <RotateCcw className="size-4" aria-hidden />
          </button>
          <button type="button" title={t("canvas.download")} aria-label={t("canvas.download")} onClick={() => void guardar()} disabled={!r?.documento} className="rounded-md p-1.5 hover:bg-[var(--overlay)] disabled:opacity-50">
            <Download className="size-4" aria-hidden />
          </button>
        </div>
      }
    >
      <div className="flex h-full min-h-0 flex-col" data-lienzo>
        {!html ? (
          <div className="grid h-full place-items-center text-sm text-muted-foreground">{t("canvas.empty")}</div>
        ) : (
          <>
            {r && r.incompletos > 0 && <AvisoIncompleto />}
            <div className="min-h-0 flex-1">{r?.documento ? <DocumentFrame key={recargas} documento={r.documento} titulo={nombre} /> : null}</div>
          </>
        )}
      </div>
    </FloatingPanel>
  );
}
