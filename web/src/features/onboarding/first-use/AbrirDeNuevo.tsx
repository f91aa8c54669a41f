import { useTranslation } from "react-i18next";
import { usePersonalizacion } from "../../../ui/hooks/usePersonalizacion";
import { useAsistentePrimerUsoStore } from "./firstUseWizard";

/** The settings row that leaves the settings and runs the first-use wizard again; only for whoever may edit the assistant. */
export default function AbrirDeNuevo() {
  const { t } = useTranslation("common");
  const p = usePersonalizacion(true);
  if (!p.disponible || !p.datos?.permisos?.puede_editar) return null;
  return (
    <div className="mt-6 flex max-w-xl items-center justify-between gap-4 rounded-xl border p-4" data-abrir-primer-uso>
      <p className="text-sm text-muted-foreground">{t("primerUso.abrirDeNuevoAyuda")}</p>
      <button
        type="button"
        onClick={() => {
          // The hash router follows the address; the settings body is also drawn outside a router.
          window.location.hash = "#/chat";
          useAsistentePrimerUsoStore.getState().abrir();
        }}
        className="shrink-0 rounded-full border px-4 py-1.5 text-sm hover:bg-[var(--overlay)]"
      >
        {t("primerUso.abrirDeNuevo")}
      </button>
    </div>
  );
}
