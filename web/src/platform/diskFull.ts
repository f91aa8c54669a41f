// A write the disk refused for want of space. Until a write is kept again the main window
// shows it in a lasting mark (not a notice that fades): the changes made meanwhile are not
// being kept. Each store takes back, or marks, the change of its own that was refused.
import { create } from "zustand";
import { alCompletarComando, alFallarComando, invocar_comando, normalizarError } from "./ipc/client";
import escrituras from "./diskWrites.json";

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

interface EstadoDisco {
  /** The disk refused a write and none was kept since. */
  lleno: boolean;
  /** A retry of the refused save is on its way. */
  reintentando: boolean;
}

export const useDiscoLleno = create<EstadoDisco>(() => ({ lleno: false, reintentando: false }));

// The commands that write the data disk whatever they are given (the configuration file and
// the cache's own tables): one of them kept means the disk has room again. The native suite
// checks this list against what each command of the table writes.
const ESCRITURAS = new Set<string>(escrituras.comandos);

function marcarLleno() {
  if (!useDiscoLleno.getState().lleno) useDiscoLleno.setState({ lleno: true });
}

alFallarComando((_comando, error) => {
  if (esDiscoLleno(error)) marcarLleno();
});
alCompletarComando((comando) => {
  if (ESCRITURAS.has(comando) && useDiscoLleno.getState().lleno) useDiscoLleno.setState({ lleno: false });
});

let avisarCon: ((a: AvisoDeGuardado) => void) | null = null;

/** The app gives the way to tell (its toasts); the platform knows no interface piece. */
export function ponerAvisoDeGuardado(f: ((a: AvisoDeGuardado) => void) | null) {
  avisarCon = f;
}

/** For tests of a fresh page life. */
export function olvidarDiscoAvisado() {
  useDiscoLleno.setState({ lleno: false, reintentando: false });
}

/**
 * The disk had no room for something kept there, whether a change of the page was refused or
 * the native side found the disk full at start ("kav:disco-lleno"): the lasting mark says so.
 */
export function avisarDiscoLleno() {
  marcarLleno();
}

/**
 * A refused write of a change the caller keeps on screen. A full disk goes to the lasting mark;
 * any other failure is told with the caller's own text. Answers whether it was a full disk.
 */
export function avisarFalloDeGuardado(e: unknown, otro: AvisoDeGuardado | null): boolean {
  if (esDiscoLleno(e)) {
    marcarLleno();
    return true;
  }
  if (otro) avisarCon?.(otro);
  return false;
}

/**
 * Tries the refused configuration again: the native side still holds every change the disk
 * refused, and one save writes them all. The mark goes once it is kept.
 */
export async function reintentarGuardado(): Promise<boolean> {
  if (useDiscoLleno.getState().reintentando) return false;
  useDiscoLleno.setState({ reintentando: true });
  try {
    const config = await invocar_comando<Record<string, unknown>>("get_config");
    await invocar_comando("update_config", { config });
    useDiscoLleno.setState({ lleno: false });
    return true;
  } catch (e) {
    if (!esDiscoLleno(e)) console.warn("[Kav] el reintento de guardar no se pudo hacer:", normalizarError(e));
    return false;
  } finally {
    useDiscoLleno.setState({ reintentando: false });
  }
}
