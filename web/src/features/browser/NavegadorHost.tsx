// The browser panel's place in the working layout: hears the tabs' events and shows the
// panel while it is open (desktop only).
import { lazy, Suspense, useEffect } from "react";
import { escuchar, invocar_comando, suscribirMientrasViva } from "../../platform/ipc/client";
import i18n from "../../platform/i18n";
import { copiarTexto, registrarPanelNavegador } from "../../platform/links";
import { avisar } from "../../ui/toast/ToastProvider";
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
    suscribirMientrasViva(() =>
      escuchar<{ label: string; url: string | null }>("navegador:descarga", ({ payload }) => avisarDescarga(payload?.url ?? null)),
    ),
  ];
  return () => quitar.forEach((q) => q());
}

/** Tabs save no files: the user learns so at once, with the link to take to their own browser. */
export function avisarDescarga(url: string | null) {
  const t = i18n.t.bind(i18n);
  if (!url) {
    avisar({ variant: "info", title: t("common:navegador.descarga.sinEnlace") });
    return;
  }
  avisar({
    variant: "info",
    // The address itself stays out of the text (toasts hold no technical text); the action
    // copies it.
    title: t("common:navegador.descarga.noAqui"),
    action: {
      label: t("common:enlaceManual.copiar"),
      onClick: () =>
        void copiarTexto(url).then((ok) =>
          avisar(
            ok
              ? { variant: "success", title: t("common:enlaceManual.copiado") }
              : { variant: "error", title: t("common:enlaceManual.seleccionar"), description: url },
          ),
        ),
    },
  });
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
