// The chat screen's side of visual views: a waiting conversation's page opens when it arrives,
// and any part of the page may ask the canvas to show a page.
import { useEffect } from "react";
import { avisar as avisarPorDefecto } from "../../../ui/toast/ToastProvider";
import { EVENTOS_PAGINA } from "../../../platform/pageEvents";
import { alTerminarTurno, openViewFromPath, useLienzoStore } from "../../files";
import { motorChat } from "../engine/core";

export function useVistasVisuales(titulo: (sessionId: string) => string | null) {
  useEffect(() => {
    motorChat.configurar({
      comprobarVista: (s, texto) =>
        alTerminarTurno(s, texto, {
          esperando: motorChat.estado.esperandoVista,
          activa: motorChat.estado.activeSessionId,
          titulo,
          vistaRecibida: (id) => motorChat.vistaRecibida(id),
          avisar: avisarPorDefecto,
          abrir: (p) => void openViewFromPath(p),
        }),
    });
  }, [titulo]);
  useEffect(() => {
    const alMostrar = (e: Event) => {
      const d = (e as CustomEvent<{ path?: string; html?: string }>).detail;
      if (typeof d?.path === "string" && d.path) void openViewFromPath(d.path);
      else if (typeof d?.html === "string" && d.html) useLienzoStore.getState().mostrar({ html: d.html, path: null });
    };
    window.addEventListener(EVENTOS_PAGINA.mostrarVisual, alMostrar);
    return () => window.removeEventListener(EVENTOS_PAGINA.mostrarVisual, alMostrar);
  }, []);
}
