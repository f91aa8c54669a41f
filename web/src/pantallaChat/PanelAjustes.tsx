// The settings as hosted by the chat screen: tags, the interface, the account and, once
// unlocked, diagnostics.
import { Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../components/compartido/FloatingPanel";
import SeccionInterfaz from "../ajustes/SeccionInterfaz";
import GestorEtiquetas from "../etiquetas/GestorEtiquetas";
import SeccionCuenta from "../cuenta/SeccionCuenta";
import SeccionDiagnostico from "../diagnostico/SeccionDiagnostico";
import { useDesbloqueoPorToques } from "../hooks/useDesbloqueoPorToques";

export default function PanelAjustes({ abierto, cerrar }: { abierto: boolean; cerrar: () => void }) {
  const { t } = useTranslation(["settings", "common"]);
  const diagnostico = useDesbloqueoPorToques("diagnostics");
  return (
    <FloatingPanel open={abierto} onClose={cerrar} title={t("title")} icon={<Settings className="size-4" />} variant="work"
      onTitleClick={diagnostico.onTap}>
      <div className="mx-auto flex max-w-2xl flex-col gap-8 p-6" data-panel-ajustes>
        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">{t("tags.title")}</h3>
          <GestorEtiquetas />
        </section>
        <section className="flex flex-col gap-2">
          <h3 className="text-lg font-semibold">{t("sections.ui")}</h3>
          <SeccionInterfaz abierta={abierto} />
        </section>
        <section className="flex flex-col gap-4">
          <h3 className="text-lg font-semibold">{t("sections.session")}</h3>
          <SeccionCuenta cerrar={cerrar} />
        </section>
        {diagnostico.unlocked && (
          <section className="flex flex-col gap-4">
            <h3 className="text-lg font-semibold">{t("sections.diagnostics")}</h3>
            <SeccionDiagnostico />
          </section>
        )}
      </div>
    </FloatingPanel>
  );
}
