// Web quotes: what a capture of a tab becomes in the composer's draft.
import { emitirEnPagina, EVENTOS_PAGINA } from "../lib/eventosPagina";
import { nombreDeSitio } from "./direcciones";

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

export function anadirAlBorrador(texto: string) {
  emitirEnPagina(EVENTOS_PAGINA.anadirAlBorrador, { texto });
}
