// A reply's HTML page, offered as a card that opens it on the canvas.
import { LayoutDashboard } from "lucide-react";
import { useTranslation } from "react-i18next";
import { fileNameOf } from "../../conversations";
import { EVENTOS_PAGINA, emitirEnPagina } from "../../../platform/pageEvents";

export default function TarjetaResultado({ path }: { path: string }) {
  const { t } = useTranslation("chat");
  return (
    <button
      type="button"
      data-resultado-visual={path}
      onClick={() => emitirEnPagina(EVENTOS_PAGINA.mostrarVisual, { path })}
      className="my-2 flex w-full max-w-md items-center gap-3 rounded-lg border p-3 text-left hover:bg-[var(--overlay)]"
    >
      <span className="grid size-9 place-items-center rounded-md bg-rose-500/15 text-rose-600">
        <LayoutDashboard className="size-4" aria-hidden />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium">{t("canvas.resultTitle")}</span>
        <span className="block truncate text-xs text-muted-foreground">
          {t("canvas.resultHint")} · {fileNameOf(path)}
        </span>
      </span>
    </button>
  );
}
