import { hayPuente, puente } from "./ipc/bridge";

export function nombreDePlataforma(inyectado: string | undefined, userAgent: string): string {
  if (inyectado) return inyectado;
  if (/android/i.test(userAgent)) return "android";
  if (/windows|win32/i.test(userAgent)) return "windows";
  if (/macintosh|mac os x/i.test(userAgent)) return "macos";
  if (/linux/i.test(userAgent)) return "linux";
  return "";
}

export const PLATAFORMA = nombreDePlataforma(
  hayPuente() ? puente().platform : undefined,
  typeof navigator !== "undefined" ? navigator.userAgent : "",
);
export const ES_MOVIL = PLATAFORMA === "android" || PLATAFORMA === "ios";
export const ES_ESCRITORIO = !ES_MOVIL && PLATAFORMA !== "";
