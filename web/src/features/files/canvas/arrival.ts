// A visual view's arrival: a finished turn of a conversation waiting for a view opens its page,
// or says it is ready when the user is elsewhere.
import type { Toast } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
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
