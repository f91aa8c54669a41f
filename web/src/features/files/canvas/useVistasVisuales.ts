// The chat screen's side of visual views: a waiting conversation's page opens when it arrives,
// and any part of the page may ask the canvas to show a page.
import { useEffect } from "react";
import { avisar as avisarPorDefecto, type Toast } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { EVENTOS_PAGINA } from "../../../platform/pageEvents";
import { motorChat } from "../../chat";
import { openViewFromPath, useLienzoStore } from "./useLienzoStore";
import { primeraPaginaHtml } from "./views";

export interface DepsLlegada {
  esperando: string[];
  activa: string | null;
  titulo: (sessionId: string) => string | null;
  vistaRecibida: (sessionId: string) => void;
  avisar: (t: Toast) => void;
  abrir: (path: string) => void;
}

/** A finished turn's text, checked against the conversations waiting for a view. */
export function alTerminarTurno(sessionId: string, texto: string, d: DepsLlegada) {
  if (!d.esperando.includes(sessionId)) return;
  const ruta = primeraPaginaHtml(texto);
  if (!ruta) return;
  d.vistaRecibida(sessionId);
  if (d.activa === sessionId) return d.abrir(ruta);
  const titulo = d.titulo(sessionId);
  d.avisar({
    variant: "success",
    title: i18n.t("chat:canvas.readyTitle"),
    description: titulo ? i18n.t("chat:canvas.readyIn", { name: titulo }) : undefined,
  });
}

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
