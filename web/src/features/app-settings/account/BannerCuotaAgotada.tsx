// Above the composer once the month's plan is used up: replies stop until the next month
// or a larger plan.
import { AlertTriangle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../../ui/toast/ToastProvider";
import { abrirEnlace, enlacesPanel } from "../../../platform/links";
import { useAvisosCuota, useCuota } from "./quota";

export default function BannerCuotaAgotada() {
  const { t } = useTranslation("chat");
  const cuota = useCuota();
  if (!cuota || cuota.porcentaje < 100) return null;
  const ampliar = enlacesPanel.producto();
  return (
    <div role="alert" className="mx-auto mb-2 flex w-full max-w-3xl items-start gap-3 rounded-lg border border-red-500/60 bg-red-500/10 px-3 py-2 text-sm" data-cuota-agotada>
      <AlertTriangle className="mt-0.5 size-4 shrink-0 text-red-600" aria-hidden />
      <div className="flex-1">
        <div className="font-medium">{t("cuotaPlan.agotadaTitulo")}</div>
        <div className="opacity-80">{t("cuotaPlan.agotadaDetalle")}</div>
      </div>
      {ampliar && (
        <button type="button" className="rounded-md border px-2 py-1 text-xs" onClick={() => void abrirEnlace(ampliar)}>
          {t("cuotaPlan.ampliar")}
        </button>
      )}
    </div>
  );
}

/** The chat screen's month warnings at 80 % and 95 %. */
export function AvisosCuota() {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  useAvisosCuota((porcentaje) => {
    const ampliar = enlacesPanel.producto();
    push({
      title: t("cuotaPlan.avisoTitulo", { porcentaje }),
      description: t("cuotaPlan.avisoDetalle"),
      variant: "warning",
      action: ampliar ? { label: t("cuotaPlan.ampliar"), onClick: () => void abrirEnlace(ampliar) } : undefined,
    });
  });
  return null;
}
