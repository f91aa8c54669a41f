import { is_technical } from "../../platform/errors";
import type { EstadoAvatar } from "../../platform/stores/avatarMood";
import type { Intercambio } from "./miniChat";

export const TAMANOS_DE_AVATAR = { small: 44, medium: 64, normal: 88 } as const;
export type TamanoDeAvatar = keyof typeof TAMANOS_DE_AVATAR;

/** The stored size, any unknown value counting as "normal". */
export function tamanoDeAvatar(guardado: string | null | undefined): TamanoDeAvatar {
  return guardado === "small" || guardado === "medium" ? guardado : "normal";
}

/** The face of the floating avatar for the mini chat's state (before the thinking escalation). */
export function estadoDeCaraMiniChat(o: {
  error: string | null;
  enviando: boolean;
  intercambio: Intercambio | null;
  necesitaAprobacion: boolean;
  parcial: string;
  contento: boolean;
}): EstadoAvatar {
  if (o.error) return "confused";
  if (!o.enviando && o.intercambio?.assistant && is_technical(o.intercambio.assistant)) return "confused";
  if (o.necesitaAprobacion) return "curious";
  if (o.enviando && !o.parcial) return "thinking";
  if (o.enviando) return "working";
  if (o.contento) return "happy";
  return "idle";
}

/** The press became a drag: it moved more than 4 pixels along either axis. */
export const esArrastre = (dx: number, dy: number) => Math.abs(dx) > 4 || Math.abs(dy) > 4;

/** The side, in CSS pixels, the native side gives the window while the chat or the menu is open. */
export const LADO_AMPLIADO = 460;

/**
 * Resolves once the page's viewport is at least `lado` square (the window grows a moment after
 * it is asked to), or after `tope` ms when it never does, so nothing waits on a lost resize.
 */
export function cuandoMidaAlMenos(lado: number, tope = 400): Promise<void> {
  return new Promise((listo) => {
    const cabe = () => window.innerWidth >= lado && window.innerHeight >= lado;
    if (cabe()) return listo();
    const fin = () => {
      window.removeEventListener("resize", mirar);
      clearTimeout(reloj);
      listo();
    };
    const mirar = () => cabe() && fin();
    window.addEventListener("resize", mirar);
    const reloj = setTimeout(fin, tope);
  });
}
