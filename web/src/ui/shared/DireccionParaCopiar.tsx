// An address the program could not open anywhere, left in the page for the user to take.
// The copy runs from this button's own click: the click that asked for the link is long gone
// by then (a confirmation, a server answer), and the engine only lets a fresh gesture write
// to the clipboard.
import { Check, Copy } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { copiarTexto } from "../../platform/links";
import { sonidos } from "../../platform/sonidos";

export function DireccionParaCopiar({ url, className }: { url: string; className?: string }) {
  const { t } = useTranslation("common");
  const [estado, setEstado] = useState<"nada" | "copiado" | "fallo">("nada");
  return (
    <div className={className} data-direccion-para-copiar>
      <p className="select-all break-all rounded-md border bg-[var(--overlay,rgba(127,127,127,.12))] px-2 py-1 font-mono text-xs" data-direccion>
        {url}
      </p>
      <button
        type="button"
        className="mt-1 inline-flex items-center gap-1 rounded-md border px-2 py-0.5 text-xs hover:bg-[var(--overlay)]"
        onClick={async () => {
          const ok = await copiarTexto(url);
          if (ok) sonidos.copy();
          setEstado(ok ? "copiado" : "fallo");
        }}
        data-copiar-direccion
      >
        {estado === "copiado" ? <Check className="size-3" aria-hidden /> : <Copy className="size-3" aria-hidden />}
        {estado === "copiado" ? t("enlaceManual.copiado") : t("enlaceManual.copiar")}
      </button>
      {estado === "fallo" && (
        <span className="ml-2 text-xs text-muted-foreground" role="status">
          {t("enlaceManual.seleccionar")}
        </span>
      )}
    </div>
  );
}
