// The browser panel's place in the working layout: hears the tabs' events and shows the
// panel while it is open (desktop only).
import { lazy, Suspense, useEffect } from "react";
import { escuchar, invocar_comando, suscribirMientrasViva } from "../../platform/ipc/client";
import { registrarPanelNavegador } from "../../platform/links";
import { ES_ESCRITORIO } from "../../platform/platform";
import { trasNuevaDireccion, useNavegadorStore } from "./useNavegadorStore";

const NavegadorPanel = lazy(() => import("./NavegadorPanel"));

/** Opens an http(s) address in the panel: in the active tab when it exists natively, else in a new one. */
export function abrirEnPanel(url: string) {
  const s = useNavegadorStore.getState();
  const activa = s.pestanas.find((p) => p.id === s.activa);
  if (s.abierto && activa?.creada) {
    s.actualizar(activa.label, { cargando: true });
    invocar_comando("navegador_navegar", { label: activa.label, url }).catch((e) => console.warn("[Kav] navegador:", e));
    return;
  }
  s.abrir(url);
}

export function escucharEventosDeNavegador(): () => void {
  const st = () => useNavegadorStore.getState();
  const quitar = [
    suscribirMientrasViva(() =>
      escuchar<{ label: string; url: string }>("navegador:url", ({ payload }) => {
        const p = st().pestanas.find((x) => x.label === payload?.label);
        if (!p) return;
        st().actualizar(p.label, { url: payload.url, recuento: trasNuevaDireccion(p.recuento) });
      }),
    ),
    suscribirMientrasViva(() =>
      escuchar<{ label: string; titulo: string }>("navegador:titulo", ({ payload }) => st().actualizar(payload.label, { titulo: payload.titulo })),
    ),
    suscribirMientrasViva(() =>
      escuchar<{ label: string; cargando: boolean }>("navegador:carga", ({ payload }) => st().actualizar(payload.label, { cargando: payload.cargando })),
    ),
    suscribirMientrasViva(() => escuchar<{ label: string; url: string }>("navegador:nueva", ({ payload }) => st().abrir(payload.url))),
  ];
  return () => quitar.forEach((q) => q());
}

export default function NavegadorHost() {
  const abierto = useNavegadorStore((s) => s.abierto);
  useEffect(() => {
    if (!ES_ESCRITORIO) return;
    const quitar = escucharEventosDeNavegador();
    registrarPanelNavegador({ abierto: () => useNavegadorStore.getState().abierto, abrir: abrirEnPanel });
    return () => {
      quitar();
      registrarPanelNavegador(null);
      // Signing out unmounts the layout and with it the native tabs: the strip goes too.
      useNavegadorStore.getState().cerrarPanel();
    };
  }, []);
  if (!ES_ESCRITORIO || !abierto) return null;
  return (
    <Suspense fallback={null}>
      <NavegadorPanel />
    </Suspense>
  );
}
