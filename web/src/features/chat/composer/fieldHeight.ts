// The field grows with its text up to a limit; its height is measured again only when text was taken out.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { ajustarAltura, soloAnadido } from "./height";

const ALTURA_MAXIMA = 128;
// The field's natural height with one line (min-h-8).
const ALTURA_MINIMA = 32;

/** `grabacion`: a recording replaces the field, and the field that comes back is measured anew. */
export function useAlturaDelCampo(campo: RefObject<HTMLTextAreaElement | null>, texto: string, grabacion: unknown) {
  // The text the field's height was last fitted to, and in which field (a recording replaces it).
  const medido = useRef<{ campo: HTMLTextAreaElement | null; texto: string }>({ campo: null, texto: "" });
  useLayoutEffect(() => {
    const c = campo.current;
    if (!c) return;
    const antes = medido.current;
    ajustarAltura(c, antes.campo === c && !soloAnadido(antes.texto, texto), ALTURA_MAXIMA, ALTURA_MINIMA);
    medido.current = { campo: c, texto };
  }, [texto, grabacion]);
}
