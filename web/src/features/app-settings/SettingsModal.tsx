// The settings window. Integrated, it fills the chat screen's view host; floating, it is a
// dialog over a dimmed backdrop. Either way it stays mounted while closed, so a change made
// just before closing is still saved after its delay.
import { Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import BotonGuardarAsistente from "./assistant/BotonGuardarAsistente";
import FloatingPanel from "../../ui/shared/FloatingPanel";
import { useCopiaDeTrabajo } from "./workingCopy";
import CuerpoAjustes, { useSeccionesAjustes } from "./CuerpoAjustes";
import { IndicadorAutoguardado } from "./SeccionInterfaz";

export default function SettingsModal({ open, onClose, integrated = false }: {
  open: boolean;
  onClose: () => void;
  integrated?: boolean;
}) {
  const { t } = useTranslation("settings");
  const estado = useSeccionesAjustes();
  const trabajo = useCopiaDeTrabajo(open);
  return (
    <FloatingPanel open={open} onClose={onClose} title={integrated ? estado.titulo : t("title")} icon={<Settings className="size-4" />}
      variant={integrated ? "work" : "default"} onTitleClick={estado.tocarTitulo}
      headerExtra={
        <>
          <IndicadorAutoguardado indicador={trabajo.indicador} />
          <BotonGuardarAsistente mostrarSeccion={() => estado.elegir("personalizacion")} />
        </>
      }>
      <CuerpoAjustes estado={estado} trabajo={trabajo} abierta={open} cerrar={onClose} />
    </FloatingPanel>
  );
}
