// What stands above the field: the pending attachments (with the retention notice) and the quoted text.
import { X } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { AvisoRetencion as AvisoRetencionAdjuntos } from "../../app-settings";
import type { AdjuntoComposer } from "./attachments";
import { ChipAdjunto } from "./AttachmentChip";
import { useComposerPuente } from "./composerBridge";

// Drawn again only when the attachments or the quote change, not at each key.
export default memo(function AdjuntosYCita({ adjuntos, cita }: { adjuntos: AdjuntoComposer[]; cita: string | null }) {
  const { t } = useTranslation("chat");
  return (
    <>
      {adjuntos.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-1.5">
          {adjuntos.map((a) => (
            <ChipAdjunto key={a.id} a={a} />
          ))}
        </div>
      )}
      <AvisoRetencionAdjuntos hayAdjuntos={adjuntos.length > 0} />
      {cita && (
        <div className="mb-2 flex items-start gap-2 rounded-lg border-l-2 border-primary bg-[var(--overlay)] px-3 py-1.5 text-sm" data-cita>
          <span className="text-muted-foreground">{t("conversation.quoteLabel")}</span>
          <span className="line-clamp-2 flex-1">“{cita}”</span>
          <button type="button" aria-label={t("conversation.removeQuote")} title={t("conversation.removeQuote")} onClick={() => useComposerPuente.getState().citar(null)}>
            <X className="size-3.5" aria-hidden />
          </button>
        </div>
      )}
    </>
  );
});
