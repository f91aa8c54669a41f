// The settings as hosted by the chat screen, filling its view host.
import SettingsModal from "../ajustes/SettingsModal";

export default function PanelAjustes({ abierto, cerrar }: { abierto: boolean; cerrar: () => void }) {
  return <SettingsModal open={abierto} onClose={cerrar} integrated />;
}
