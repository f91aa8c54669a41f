// A bridge for engine tests: scripted commands, native events, and optionally a listen that
// only takes effect after a real turn of the event loop (as an asynchronous host's would).
import { vi } from "vitest";

export type ManejadorChat = (args: Record<string, any>, puente: PuenteChat) => unknown;

export interface PuenteChat {
  llamadas: { comando: string; args: Record<string, any> | undefined }[];
  de(comando: string): Record<string, any>[];
  emitir(nombre: string, payload: unknown): void;
  oyentes(nombre: string): number;
  manejadores: Record<string, ManejadorChat>;
}

export function instalarPuenteChat(manejadores: Record<string, ManejadorChat>, o: { altaLenta?: boolean } = {}): PuenteChat {
  const oyentes = new Map<string, Set<(p: unknown) => void>>();
  const puente: PuenteChat = {
    llamadas: [],
    de: (c) => puente.llamadas.filter((l) => l.comando === c).map((l) => l.args ?? {}),
    emitir(nombre, payload) {
      for (const cb of [...(oyentes.get(nombre) ?? [])]) cb(payload);
    },
    oyentes: (nombre) => oyentes.get(nombre)?.size ?? 0,
    manejadores,
  };
  const alta = (nombre: string, cb: (p: unknown) => void) => {
    if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
    oyentes.get(nombre)!.add(cb);
    return () => oyentes.get(nombre)?.delete(cb);
  };
  window.__KAV_IPC__ = {
    invoke: vi.fn(async (comando: string, args?: Record<string, unknown>) => {
      puente.llamadas.push({ comando, args: args === undefined ? undefined : structuredClone(args) });
      const m = puente.manejadores[comando];
      if (!m) throw `command ${comando} not found`;
      return m((args ?? {}) as Record<string, any>, puente);
    }),
    listen: (nombre, cb) =>
      o.altaLenta ? new Promise((ok) => setTimeout(() => ok(alta(nombre, cb)), 5)) : alta(nombre, cb),
  };
  return puente;
}

/** Lets pending promise callbacks run. */
export async function vaciar(veces = 5) {
  for (let i = 0; i < veces; i++) await new Promise((ok) => setTimeout(ok, 0));
}
