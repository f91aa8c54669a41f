// One pending attachment above the field: its name, size or tags, the tag menu and its removal.
import { FileText, Tag as IconoEtiqueta, X } from "lucide-react";
import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatBytes, ICONO_POR_DEFECTO, useTagsStore } from "../../conversations";
import { sonidos } from "../../../platform/sonidos";
import type { AdjuntoComposer } from "./attachments";
import { useComposerPuente } from "./composerBridge";
import { ListaDeEtiquetas } from "./SessionTagPicker";

export const ChipAdjunto = memo(function ChipAdjunto({ a }: { a: AdjuntoComposer }) {
  const { t } = useTranslation("chat");
  const tags = useTagsStore((s) => s.tags);
  const [menu, setMenu] = useState(false);
  const elegidas = tags.filter((x) => a.tagIds.includes(x.id));
  return (
    <div className="relative flex items-center gap-1.5 rounded-lg border px-2 py-1 text-xs" data-adjunto={a.name}>
      {a.preview ? <img src={a.preview} alt="" className="size-6 rounded object-cover" /> : <FileText className="size-4" aria-hidden />}
      <span className="max-w-32 truncate">{a.name}</span>
      <span className="text-muted-foreground">
        {elegidas.length ? elegidas.map((x) => x.name).join(", ") : formatBytes(a.size)}
      </span>
      <button type="button" aria-label={t("tags.assign")} onClick={() => setMenu((m) => !m)} className="rounded p-0.5 hover:bg-[var(--overlay)]">
        {elegidas[0] ? <span aria-hidden>{elegidas[0].icon || ICONO_POR_DEFECTO}</span> : <IconoEtiqueta className="size-3.5" aria-hidden />}
      </button>
      <button
        type="button"
        aria-label={t("attachments.remove")}
        title={t("attachments.remove")}
        onClick={() => {
          sonidos.cancel();
          useComposerPuente.getState().quitarAdjunto(a.id);
        }}
        className="rounded p-0.5 hover:bg-[var(--overlay)]"
      >
        <X className="size-3.5" aria-hidden />
      </button>
      {menu && (
        <div className="absolute bottom-full left-0 z-50 mb-1">
          <ListaDeEtiquetas
            elegidas={a.tagIds}
            titulo={t("tags.contextMenuTitle")}
            alternar={(tag) => useComposerPuente.getState().alternarEtiquetaDeAdjunto(a.id, tag.id)}
          />
        </div>
      )}
    </div>
  );
});
