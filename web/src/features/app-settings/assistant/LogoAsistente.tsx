// The logo put on the documents the assistant prepares: chosen from disk, checked and
// stored by the server; a refusal is explained under the button.
import { ImageIcon, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../../ui/toast/ToastProvider";
import { usePersonalizacion } from "../../../ui/hooks/usePersonalizacion";
import { archivos, dialogo } from "../../../platform/ipc/facilities";
import { normalizarError } from "../../../platform/ipc/client";
import { tocar } from "../../../platform/sonidos";
import { motivoLogo } from "./rules";
import { useBorradorAsistente } from "./useEditorAsistente";

export const EXTENSIONES_LOGO = ["png", "jpg", "jpeg", "webp"];
const TIPOS: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };

export const useLogoElegido = () => useBorradorAsistente((s) => s.logo);

/** The picture of a local file for the preview; none when it cannot be read. */
async function vistaDe(ruta: string): Promise<string | null> {
  const tipo = TIPOS[ruta.split(".").pop()?.toLowerCase() ?? ""];
  if (!tipo) return null;
  try {
    return `data:${tipo};base64,${(await archivos.leer(ruta)).replace(/\s+/g, "")}`;
  } catch {
    return null;
  }
}

export default function LogoAsistente({ editable, hayLogo }: { editable: boolean; hayLogo: boolean }) {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const { subirLogo } = usePersonalizacion(true);
  const elegido = useLogoElegido();
  const [error, setError] = useState<string | null>(null);

  const elegir = async () => {
    const ruta = await dialogo.abrir({ multiple: false, title: t("personalizacion.logo.label"), filters: [{ name: "Imagen", extensions: EXTENSIONES_LOGO }] }).catch(() => null);
    if (typeof ruta !== "string" || !ruta) return;
    setError(null);
    try {
      await subirLogo.mutateAsync(ruta);
    } catch (e) {
      const mensaje = normalizarError(e).message;
      console.warn("[Kav] logo rechazado:", mensaje);
      const m = motivoLogo(mensaje);
      setError(
        m === "no_autorizado"
          ? t("personalizacion.soloAdministrador")
          : m === "generico"
            ? t("personalizacion.logo.falloGenerico")
            : t(`personalizacion.errores.${m.codigo}`, { defaultValue: t("personalizacion.logo.falloGenerico") }),
      );
      return;
    }
    useBorradorAsistente.setState({ logo: await vistaDe(ruta) ?? "" });
    tocar("select");
    push({ title: t("personalizacion.logo.subido"), variant: "success" });
  };

  return (
    <div className="flex items-start gap-4" data-logo-asistente>
      <div className="grid size-16 shrink-0 place-items-center overflow-hidden rounded-md border bg-[var(--overlay)]">
        {elegido ? <img src={elegido} alt="" className="size-16 object-contain" /> : <ImageIcon className="size-6 opacity-50" aria-hidden />}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="text-sm font-medium">{t("personalizacion.logo.label")}</div>
        <p className="text-xs opacity-70">{hayLogo && elegido === null ? t("personalizacion.logo.yaHay") : t("personalizacion.logo.ayuda")}</p>
        {editable && (
          <button type="button" onClick={() => void elegir()} disabled={subirLogo.isPending}
            className="flex w-fit items-center gap-1.5 rounded-md border px-3 py-1 text-sm disabled:opacity-60">
            {subirLogo.isPending && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
            {t("personalizacion.logo.elegir")}
          </button>
        )}
        {error && <p className="text-xs text-red-600" data-error-logo>{error}</p>}
      </div>
    </div>
  );
}
