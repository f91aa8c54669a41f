// Watches the routine list of the chat screen and announces each new failure once: a
// desktop notification when no window of the program has the focus, else a toast that
// offers to fix it with the assistant.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { marcarSeleccion } from "../components/compartido/useResponsiveLayout";
import { useToast } from "../components/toast/ToastProvider";
import { invocar_comando } from "../ipc/cliente";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../lib/almacenLocal";
import { EVENTOS_PAGINA, emitirEnPagina, type DetalleComponerPrompt } from "../lib/eventosPagina";
import { fallosNuevos } from "./avisosFallos";
import { esListaDeRutinas, type Rutina } from "./tipos";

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
