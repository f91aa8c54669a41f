import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { usePersonalizacion } from "../../ui/hooks/usePersonalizacion";
import { invocar_comando } from "../../platform/ipc/client";
import { entregarPrompt } from "../../platform/pageEvents";
import { useAsistentePrimerUsoStore } from "../../features/onboarding/first-use/firstUseWizard";
import { useConfigStore } from "../../platform/stores/config";
import { ESPERA_MAXIMA_PERSONALIZACION_MS, decidirAsistente, rolDelUsuario } from "./wizardDecision";

const AsistentePrimerUsoView = lazy(() => import("../../features/onboarding/AsistentePrimerUsoView"));

export const RETRASO_PROMPT_MS = 400;

export default function AsistentePrimerUsoGate({ ruta, children }: { ruta: string; children: ReactNode }) {
  const yaVisto = useConfigStore((s) => s.config.ui.configuracion_inicial_vista);
  const abierto = useAsistentePrimerUsoStore((s) => s.abierto);
  const cerrar = useAsistentePrimerUsoStore((s) => s.cerrar);
  const pendiente = !yaVisto && ruta !== "/avatar-widget";
  const p = usePersonalizacion(pendiente || abierto);
  const [esperaAgotada, setEsperaAgotada] = useState(false);

  useEffect(() => {
    if (!(pendiente || abierto)) return;
    const t = setTimeout(() => setEsperaAgotada(true), ESPERA_MAXIMA_PERSONALIZACION_MS);
    return () => clearTimeout(t);
  }, [pendiente, abierto]);

  const rol = rolDelUsuario({
    fallo: !!p.error,
    cargando: p.cargando,
    esperaAgotada,
    disponible: p.disponible,
    puedeEditar: !!p.datos?.permisos?.puede_editar,
  });
  const decision = decidirAsistente({ abiertoABajoPedido: abierto, ruta, yaVisto, rol });

  const alTerminar = (prompt?: string) => {
    cerrar();
    useConfigStore.getState().marcarLocal((c) => ({ ...c, ui: { ...c.ui, configuracion_inicial_vista: true } }));
    invocar_comando("marcar_configuracion_inicial_vista").catch((e) =>
      console.error("[Kav] no se pudo recordar que el asistente ya se vio:", e),
    );
    if (prompt) setTimeout(() => entregarPrompt({ text: prompt }), RETRASO_PROMPT_MS);
  };

  if (decision === "mostrar")
    return (
      <Suspense fallback={null}>
        <AsistentePrimerUsoView onTerminar={alTerminar} />
      </Suspense>
    );
  if (decision === "esperar")
    return (
      <div className="grid h-full place-items-center bg-background" data-espera-asistente>
        <span className="size-6 animate-spin rounded-full border-2 border-muted-foreground border-t-transparent" />
      </div>
    );
  return <>{children}</>;
}
