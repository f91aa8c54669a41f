// Fakes for trying one part of the chat engine alone: a real nucleus (a store, cheap) with its
// dependencies spied on, a composer that keeps what it is given, and short message literals.
import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, vi } from "vitest";
import { fijarReloj, RelojManual } from "../clock";
import { NucleoChat } from "../core/nucleus";
import type { AdaptadorComposer, DepsMotor } from "../core/state";
import type { Message } from "../types";

export type Espia = ReturnType<typeof vi.fn<(...a: any[]) => any>>;

export interface ComposerDePrueba extends AdaptadorComposer {
  texto: string | null;
  borradores: Record<string, string>;
  retirados: string[];
}

export function composerDePrueba(): ComposerDePrueba {
  const c: ComposerDePrueba = {
    texto: null,
    borradores: {},
    retirados: [],
    pendientes: () => [],
    quitar: () => {},
    ponerTexto: (t) => (c.texto = t),
    anadirTexto: (t) => (c.texto = c.texto ? `${c.texto}\n\n${t}` : t),
    limpiarBorradorExterno: () => {},
    guardarBorrador: (s, t) => (c.borradores[s] = t),
    retirarTexto: (t) => c.retirados.push(t),
    aceptaAdjunto: () => true,
  };
  return c;
}

export function nucleoDePrueba(extra: Partial<DepsMotor> = {}) {
  const deps = {
    sonido: vi.fn<(...a: any[]) => void>(),
    avisar: vi.fn<(...a: any[]) => void>(),
    reaccionar: vi.fn<(...a: any[]) => void>(),
    navegar: vi.fn<(...a: any[]) => void>(),
    comprobarVista: vi.fn<(...a: any[]) => void>(),
    leerEnVozAlta: vi.fn<(...a: any[]) => void>(),
    sesionCaducada: vi.fn<() => void>(),
    composer: composerDePrueba(),
  };
  const nucleo = new NucleoChat({ ...deps, ...extra });
  return { nucleo, deps: { ...deps, ...extra } as typeof deps };
}

/** A query client whose reads are counted by key. */
export function consultasDePrueba() {
  const consultas = new QueryClient();
  const refrescadas = vi.spyOn(consultas, "refetchQueries");
  const invalidadas = vi.spyOn(consultas, "invalidateQueries");
  const claves = (espia: typeof refrescadas | typeof invalidadas) =>
    espia.mock.calls.map((c) => JSON.stringify((c[0] as { queryKey: unknown }).queryKey));
  return { consultas, refrescadas: () => claves(refrescadas), invalidadas: () => claves(invalidadas) };
}

export const usuario = (id: string, content: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: "user",
  content,
  created_at: "",
  ...extra,
});

export const agente = (id: string, content: string, extra: Partial<Message> = {}): Message => ({
  id,
  role: "assistant",
  content,
  created_at: "",
  ...extra,
});

/** A manual clock for each test of the file, taken away after it; the getter gives the test's own. */
export function usarRelojDePrueba(): () => RelojManual {
  let reloj = new RelojManual();
  beforeEach(() => {
    reloj = new RelojManual();
    fijarReloj(reloj);
  });
  afterEach(() => fijarReloj(null));
  return () => reloj;
}
