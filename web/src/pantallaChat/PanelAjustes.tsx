// The settings as hosted by the chat screen, in a panel over its view.
import { Settings } from "lucide-react";
import FloatingPanel from "../components/compartido/FloatingPanel";
import BotonGuardarAsistente from "../asistente/BotonGuardarAsistente";
import CuerpoAjustes, { useSeccionesAjustes } from "../ajustes/CuerpoAjustes";

export default function PanelAjustes({ abierto, cerrar }: { abierto: boolean; cerrar: () => void }) {
  const estado = useSeccionesAjustes();
  return (
    <FloatingPanel open={abierto} onClose={cerrar} title={estado.titulo} icon={<Settings className="size-4" />} variant="work"
      onTitleClick={estado.tocarTitulo} headerExtra={<BotonGuardarAsistente mostrarSeccion={() => estado.elegir("personalizacion")} />}>
      <CuerpoAjustes estado={estado} abierta={abierto} cerrar={cerrar} />
    </FloatingPanel>
  );
}
