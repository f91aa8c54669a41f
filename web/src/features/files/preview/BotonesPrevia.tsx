// Header buttons shared by the preview's two hosts.
import { Check, Copy, Download } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { VistaPrevia } from "./useFilePreview";
import type { useAccionesPrevia } from "./usePreviewActions";

export function BotonIcono({ titulo, onClick, children }: { titulo: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" title={titulo} aria-label={titulo} onClick={onClick} className="rounded-md p-1.5 hover:bg-[var(--overlay)]">
      {children}
    </button>
  );
}

/** Download once the content is loaded; copy when there is text and it is not an image. */
export function DescargarYCopiar({ preview, acciones }: { preview: VistaPrevia; acciones: ReturnType<typeof useAccionesPrevia> }) {
  const { t } = useTranslation("chat");
  return (
    <>
      {preview.data && (
        <BotonIcono titulo={t("fileCenter.download")} onClick={acciones.descargar}>
          <Download className="size-4" aria-hidden />
        </BotonIcono>
      )}
      {acciones.puedeCopiar && (
        <BotonIcono titulo={t("actions.copy")} onClick={() => void acciones.copiar()}>
          {acciones.copiado ? <Check className="size-4 text-emerald-600" aria-hidden /> : <Copy className="size-4" aria-hidden />}
        </BotonIcono>
      )}
    </>
  );
}
