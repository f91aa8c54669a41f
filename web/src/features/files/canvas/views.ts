// Visual views the agent is asked to make, and how a finished turn is matched to a waiting request.
import { pathsInText } from "../../conversations";

export const VISTAS = ["resumen", "comparar", "cronologia", "ficha", "presentar"] as const;
export type TipoVista = (typeof VISTAS)[number];

/** The visual-request marker that the visual views put in front of a request. */
export const MARCA_VISTA = "[kav:visual]";
export const esPeticionDeVista = (texto: string) => (texto ?? "").trimStart().startsWith(MARCA_VISTA);

export const visualRequestText = (forma: string) =>
  `${MARCA_VISTA} Usa la habilidad kav-infografia. ${forma} Hazlo con lo que ya hemos hablado en esta conversación, guárdalo como archivo .html y responde solo con la ruta, sin explicar lo que has hecho.`;

/** The first HTML page a reply names, if any. */
export function primeraPaginaHtml(texto: string): string | null {
  return pathsInText(texto).find((r) => /\.html?$/i.test(r)) ?? null;
}

/** The download name of a canvas page. */
export function nombreDeDescarga(titulo: string | null | undefined): string {
  const base = (titulo || "infografia").replace(/[^A-Za-z0-9_-]+/g, "-").slice(0, 60);
  return base + ".html";
}

export const MAX_BYTES_VISTA = 4194304;
