// A write the disk refused for want of space. The program keeps working from memory, so the
// user is told once per page life, in words, and not at every change that cannot be kept.
import i18n from "./i18n";
import { normalizarError } from "./ipc/client";

// The native side's texts: the system's own for ENOSPC (with its number) and the database's.
const SIN_ESPACIO = [/no space left on device/i, /\bos error 28\b/i, /database or disk is full/i, /\bENOSPC\b/];

export function esDiscoLleno(e: unknown): boolean {
  const texto = normalizarError(e).message ?? "";
  return SIN_ESPACIO.some((p) => p.test(texto));
}

export interface AvisoDeGuardado {
  variant: "error" | "warning";
  title: string;
  description?: string;
}

let avisarCon: ((a: AvisoDeGuardado) => void) | null = null;
let discoAvisado = false;

/** The app gives the way to tell (its toasts); the platform knows no interface piece. */
export function ponerAvisoDeGuardado(f: ((a: AvisoDeGuardado) => void) | null) {
  avisarCon = f;
}

/** For tests of a fresh page life. */
export function olvidarDiscoAvisado() {
  discoAvisado = false;
}

/**
 * The disk had no room for something kept there: told once per page life, whether a change of the
 * page was refused or the native side found the disk full at start ("kav:disco-lleno").
 */
export function avisarDiscoLleno(con: ((a: AvisoDeGuardado) => void) | null = avisarCon) {
  if (discoAvisado || !con) return;
  discoAvisado = true;
  con({ variant: "error", title: i18n.t("common:discoLleno.titulo"), description: i18n.t("common:discoLleno.cuerpo") });
}

/**
 * A refused write of a change the caller keeps on screen. A full disk is told once; any other
 * failure is told with the caller's own text. Answers whether it was a full disk.
 */
export function avisarFalloDeGuardado(e: unknown, otro: AvisoDeGuardado | null): boolean {
  if (esDiscoLleno(e)) {
    avisarDiscoLleno();
    return true;
  }
  if (otro) avisarCon?.(otro);
  return false;
}
