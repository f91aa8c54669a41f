// A scripted bridge for unit tests: each command answers through its handler.
import { vi } from "vitest";

export type Manejador = (args: Record<string, unknown> | undefined) => unknown;

export function instalarPuente(manejadores: Record<string, Manejador>) {
  const llamadas: { comando: string; args: Record<string, unknown> | undefined }[] = [];
  const invoke = vi.fn(async (comando: string, args?: Record<string, unknown>) => {
    llamadas.push({ comando, args: args === undefined ? undefined : structuredClone(args) });
    const m = manejadores[comando];
    if (!m) throw `command ${comando} not found`;
    return m(args);
  });
  window.__KAV_IPC__ = { invoke, listen: () => () => {} };
  return { llamadas, de: (c: string) => llamadas.filter((l) => l.comando === c) };
}

/** A promise the test settles by hand. */
export function diferido<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((ok, ko) => {
    resolver = ok;
    rechazar = ko;
  });
  return { promesa, resolver, rechazar };
}
