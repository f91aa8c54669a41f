// "Logo de fondo": an image chosen from disk, stored in the working copy as a data URL.
import { ImageIcon, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { archivos, dialogo } from "../../platform/ipc/facilities";
import { logoDesdeBase64, tipoDeLogo } from "./backgroundLogo";

export default function LogoDeFondo({ valor, cambiar }: { valor: string | null; cambiar: (logo: string | null) => void }) {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const [leyendo, setLeyendo] = useState(false);

  const elegir = async () => {
    const elegida = await dialogo.abrir({ multiple: false, title: t("fields.backgroundLogo"), filters: [{ name: "Imagen", extensions: ["png", "svg"] }] }).catch(() => null);
    const ruta = Array.isArray(elegida) ? elegida[0] : elegida;
    if (!ruta) return;
    const tipo = tipoDeLogo(ruta);
    if (!tipo) {
      push({ title: t("toasts.logoInvalidType"), variant: "error" });
      return;
    }
    setLeyendo(true);
    try {
      const r = logoDesdeBase64(tipo, await archivos.leer(ruta));
      if (r.ok) cambiar(r.url);
      else push({ title: t("toasts.logoTooLarge"), variant: "error" });
    } catch {
      push({ title: t("toasts.logoLoadFailed"), variant: "error" });
    } finally {
      setLeyendo(false);
    }
  };

  return (
    <div className="flex items-center gap-2" data-logo-de-fondo={valor ? "si" : "no"}>
      {valor && (
        <>
          <img src={valor} alt="" className="size-8 rounded border object-contain" />
          <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={() => cambiar(null)}>
            {t("actions.removeLogo")}
          </button>
        </>
      )}
      <button type="button" className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs disabled:opacity-50"
        disabled={leyendo} onClick={() => void elegir()}>
        {leyendo ? <Loader2 className="size-3 animate-spin" aria-hidden /> : <ImageIcon className="size-3" aria-hidden />}
        {t("actions.chooseLogo")}
      </button>
    </div>
  );
}
