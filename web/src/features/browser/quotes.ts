// Web quotes: what a capture of a tab becomes in the composer's draft.
import { entregarPrompt, EVENTOS_PAGINA } from "../../platform/pageEvents";
import { nombreDeSitio } from "./addresses";

export interface CapturaDePestana {
  url: string;
  titulo: string;
  texto: string;
  recortado: boolean;
}

export const MARCA_CITA = "[cita-web]";

const escapar = (s: string) => s.replace(/[\\`<>[\]!&]/g, (c) => "\\" + c);
const direccionCitada = (url: string) => url.replace(/[<>\s]/g, (c) => encodeURIComponent(c));

export function citaWeb(c: CapturaDePestana, origen: string, textoRecortado: string): string {
  const titulo = c.titulo.trim() || nombreDeSitio(c.url);
  const lineas = [`> ${MARCA_CITA} ${origen} ${escapar(titulo)} · <${direccionCitada(c.url)}>`, ">"];
  for (const l of c.texto.split("\n")) lineas.push(l === "" ? ">" : "> " + escapar(l));
  if (c.recortado) lineas.push(">", "> " + textoRecortado);
  return lineas.join("\n");
}

/** Adds the text to the open conversation's draft. With no composer to take it (the welcome
 * screen, another route), it goes the way of a prompt from elsewhere: into a fresh conversation's
 * draft, now or once the chat screen is back; it is never dropped. */
export function anadirAlBorrador(texto: string) {
  const tomado = !window.dispatchEvent(new CustomEvent(EVENTOS_PAGINA.anadirAlBorrador, { detail: { texto }, cancelable: true }));
  if (!tomado) entregarPrompt({ text: texto, anadir: true, enEstaConversacion: true });
}
