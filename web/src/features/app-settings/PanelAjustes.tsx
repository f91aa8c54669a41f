// The settings as hosted by the chat screen, filling its view host. Their module loads the
// first time they open; from then on they stay mounted, so a change made just before
// closing is still saved after its delay.
import { lazy, Suspense, useEffect, useState } from "react";

const SettingsModal = lazy(() => import("./SettingsModal"));

export default function PanelAjustes({ abierto, cerrar }: { abierto: boolean; cerrar: () => void }) {
  const [usado, setUsado] = useState(abierto);
  useEffect(() => {
    if (abierto) setUsado(true);
  }, [abierto]);
  if (!usado && !abierto) return null;
  return (
    <Suspense fallback={null}>
      <SettingsModal open={abierto} onClose={cerrar} integrated />
    </Suspense>
  );
}
