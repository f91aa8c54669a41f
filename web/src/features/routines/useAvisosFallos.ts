// Watches the routine list of the chat screen and announces each new failure once: a
// desktop notification when no window of the program has the focus, else a toast that
// offers to fix it with the assistant.
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { marcarSeleccion } from "../../ui/shared/useResponsiveLayout";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/storageKeys";
import { EVENTOS_PAGINA, emitirEnPagina, type DetalleComponerPrompt } from "../../platform/pageEvents";
import { CLAVES } from "../../platform/query/client";
import { fallosNuevos } from "./failureNotices";
import { esListaDeRutinas, type Rutina } from "./types";

export function pedirCorreccion(texto: string) {
  const { texto: text, seleccion } = marcarSeleccion(texto);
  emitirEnPagina<DetalleComponerPrompt>(EVENTOS_PAGINA.componerPrompt, { text, ...(seleccion ? { seleccion } : {}) });
}

export function useAvisosFallos(rutinas: unknown) {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  useEffect(() => {
    if (!esListaDeRutinas(rutinas)) return;
    const { anunciar, guardar } = fallosNuevos(rutinas as Rutina[], leerLocal(CLAVES_LOCALES.rutinasFallosAvisados));
    if (guardar) escribirLocal(CLAVES_LOCALES.rutinasFallosAvisados, JSON.stringify(guardar));
    for (const r of anunciar) {
      const titulo = t("cron.avisoFalloTitulo");
      const cuerpo = t("cron.avisoFalloCuerpo", { nombre: r.name });
      void invocar_comando<boolean>("avisar_rutina_fallida", { titulo, cuerpo })
        .catch(() => false)
        .then((mostrado) => {
          if (mostrado === true) return;
          push({
            variant: "warning",
            title: titulo,
            description: cuerpo,
            action: { label: t("cron.corregir"), onClick: () => pedirCorreccion(t("cron.corregirPrompt", { nombre: r.name, id: r.id })) },
          });
        });
    }
  }, [rutinas, t, push]);
}

/**
 * The chat screen's routine list, watched for failures. It goes on while the page is hidden
 * (the window closed to the tray): that is when a failure must become a desktop notification.
 */
export function useRutinasVigiladas() {
  const rutinas = useQuery({
    queryKey: CLAVES.cronJobs,
    queryFn: () => invocar_comando<unknown[]>("list_cron_jobs"),
    refetchInterval: 15_000,
    refetchIntervalInBackground: true,
    staleTime: 5 * 60_000,
    retry: 2,
    meta: { background: true },
  });
  useAvisosFallos(rutinas.data);
  return rutinas;
}
