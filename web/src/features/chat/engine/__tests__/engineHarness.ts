// The whole engine on a scripted bridge, a manual clock and spied dependencies, for the engine's
// tests across its parts. `usarMotorDePrueba()` sets the clock before each test and ends the
// engine after it; `montar()` makes the engine with the conversation S open. The bindings below
// are live: each test reads the ones its `montar()` made.
import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, vi } from "vitest";
import { MotorChat, type AdaptadorComposer } from "../core";
import { fijarReloj, RelojManual } from "../clock";
import type { AdjuntoPendiente } from "../sending";
import { sinDevuelto } from "../../composer/text";
import { instalarPuenteChat, type ManejadorChat, type PuenteChat } from "./chatBridge";

export const S = "s1";
export const canal = (s = S) => `chat:stream:${s}`;

export let reloj: RelojManual;
export let puente: PuenteChat;
export let motor: MotorChat;
export let consultas: QueryClient;
type Espia = ReturnType<typeof vi.fn<(...a: any[]) => void>>;
export let deps: { sonido: Espia; avisar: Espia; reaccionar: Espia };
export let composer: AdaptadorComposer & { texto: string | null; adjuntos: AdjuntoPendiente[]; borradores: Record<string, string> };

function comandosBase(): Record<string, ManejadorChat> {
  return {
    reemplazar_conversacion_ajena: () => null,
    send_message: () => null,
    stop_stream: () => true,
    resolve_approval: () => null,
    steer_stream: () => true,
    upload_attachment: (a) => `/opt/data/work/inbox/${a.file.name}`,
    streams_en_marcha: () => [],
    reanudar_runs: () => [],
  };
}

export function montar(extra: Record<string, ManejadorChat> = {}, o: { altaLenta?: boolean } = {}) {
  puente = instalarPuenteChat({ ...comandosBase(), ...extra }, o);
  consultas = new QueryClient();
  vi.spyOn(consultas, "invalidateQueries");
  deps = { sonido: vi.fn<(...a: any[]) => void>(), avisar: vi.fn<(...a: any[]) => void>(), reaccionar: vi.fn<(...a: any[]) => void>() };
  composer = {
    texto: null,
    adjuntos: [],
    borradores: {},
    pendientes: () => composer.adjuntos,
    quitar: (ids) => (composer.adjuntos = composer.adjuntos.filter((a) => !ids.includes(a.id))),
    ponerTexto: (t) => (composer.texto = t),
    anadirTexto: (t) => (composer.texto = composer.texto?.trim() ? `${composer.texto.trimEnd()}\n\n${t}` : t),
    limpiarBorradorExterno: () => {},
    guardarBorrador: (s, t) => (composer.borradores[s] = t),
    retirarTexto: (t) => (composer.texto = sinDevuelto(composer.texto ?? "", t)),
    aceptaAdjunto: () => true,
  };
  motor = new MotorChat({ ...deps, consultas, composer });
  motor.fijarSesionActiva(S);
}

export const emitir = (event: unknown, runId = "run-1", s = S) => puente.emitir(canal(s), { event, runId });
export const run = (s = S) => motor.runState(s);
export const sonidos = () => deps.sonido.mock.calls.map((c) => c[0]);
export const invalidadas = () => (consultas.invalidateQueries as any).mock.calls.map((c: any[]) => JSON.stringify(c[0].queryKey));

export function usarMotorDePrueba() {
  beforeEach(() => {
    reloj = new RelojManual();
    fijarReloj(reloj);
  });
  afterEach(() => {
    motor?.desmontar();
    fijarReloj(null);
  });
}
