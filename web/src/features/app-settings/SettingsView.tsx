import BarraArrastre from "../../ui/shared/BarraArrastre";
import { ArrowLeft, Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { useCopiaDeTrabajo } from "./workingCopy";
import CuerpoAjustes, { useSeccionesAjustes } from "./CuerpoAjustes";
import { IndicadorAutoguardado } from "./SeccionInterfaz";
import BotonGuardarAsistente from "./assistant/BotonGuardarAsistente";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { ES_ESCRITORIO } from "../../platform/platform";

// The settings route: the same sections as the chat screen's panel, filling the window.
// Leaving the route unmounts them, which drops a save still waiting for its delay.
export default function SettingsView() {
  const { t } = useTranslation(["settings", "common"]);
  const navegar = useNavigate();
  const estado = useSeccionesAjustes();
  const trabajo = useCopiaDeTrabajo(true);
  const volver = () => navegar("/chat");
  return (
    <div className="flex h-full flex-col" data-pantalla="settings">
      <BarraArrastre className="flex h-12 shrink-0 items-center gap-3 border-b px-4">
        <Settings className="size-4" aria-hidden />
        <h1 className="font-semibold" onClick={estado.tocarTitulo}>{estado.titulo}</h1>
        <span className="flex-1" />
        <IndicadorAutoguardado indicador={trabajo.indicador} />
        <BotonGuardarAsistente mostrarSeccion={() => estado.elegir("personalizacion")} />
        <button type="button" onClick={volver} className="flex items-center gap-1 rounded-md border px-2 py-1 text-sm">
          <ArrowLeft className="size-4" aria-hidden /> {t("common:nav.backToChat")}
        </button>
        {ES_ESCRITORIO && <ControlesDeVentana />}
      </BarraArrastre>
      <main className="min-h-0 flex-1">
        <CuerpoAjustes estado={estado} trabajo={trabajo} abierta cerrar={volver} />
      </main>
    </div>
  );
}
