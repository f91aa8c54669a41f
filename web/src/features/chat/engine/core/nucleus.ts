// The engine's nucleus: the store the screens read (run states, the open conversation and its
// displayed list, the waiting texts), the dependencies the screens lend, and the writes of run
// states (deltas written once per frame). Every other part of the engine reads and writes the
// store through it.
import { createStore, type StoreApi } from "zustand/vanilla";
import i18n from "../../../../platform/i18n";
import { RUN_IDLE, type Message, type RunState } from "../types";
import { estadoInicial, type DepsMotor, type EstadoChat, depsPorDefecto } from "./state";

export type CambioDeEstado = Partial<EstadoChat> | ((e: EstadoChat) => Partial<EstadoChat>);

export class NucleoChat {
  readonly almacen: StoreApi<EstadoChat>;
  private dependencias: DepsMotor;
  /**
   * Run states changed only by deltas since the last frame. Each re-render of the chat screen
   * holds the page's only thread; one per delta, at a fast agent's pace, kept the next
   * deltas waiting behind it.
   */
  private aplazados = new Map<string, RunState>();
  private fotogramaPedido = false;

  constructor(deps: Partial<DepsMotor> = {}) {
    this.dependencias = { ...depsPorDefecto(), ...deps };
    this.almacen = createStore<EstadoChat>(() => estadoInicial());
  }

  /** Read at each use: the screens lend new ones while the engine lives. */
  get deps(): DepsMotor {
    return this.dependencias;
  }

  configurar(deps: Partial<DepsMotor>) {
    this.dependencias = { ...this.dependencias, ...deps };
  }

  get estado(): EstadoChat {
    return this.almacen.getState();
  }

  poner(cambio: CambioDeEstado) {
    this.almacen.setState(cambio);
  }

  runState(s: string | null | undefined): RunState {
    if (s) {
      const aplazado = this.aplazados.get(s);
      if (aplazado) return aplazado;
    }
    return (s && this.estado.runStates[s]) || RUN_IDLE;
  }

  aplazarRun(s: string, nuevo: RunState) {
    const programar = this.dependencias.antesDelFotograma;
    if (!programar) {
      this.cambiarRun(s, () => nuevo);
      return;
    }
    this.aplazados.set(s, nuevo);
    if (this.fotogramaPedido) return;
    this.fotogramaPedido = true;
    programar(() => {
      this.fotogramaPedido = false;
      this.escribirAplazados();
    });
  }

  private escribirAplazados() {
    if (this.aplazados.size === 0) return;
    const aplazados = Object.fromEntries(this.aplazados);
    this.aplazados.clear();
    this.almacen.setState((e) => ({ runStates: { ...e.runStates, ...aplazados } }));
  }

  /** Changes the run-state map from its latest value; returning the same map changes nothing. */
  cambiarRuns(fn: (m: Record<string, RunState>) => Record<string, RunState>) {
    // Any other change is written after the deltas before it, never under them.
    this.escribirAplazados();
    const antes = this.estado.runStates;
    const despues = fn(antes);
    if (despues !== antes) this.almacen.setState({ runStates: despues });
  }

  cambiarRun(s: string, fn: (r: RunState) => RunState | null) {
    this.cambiarRuns((m) => {
      const antes = m[s] ?? RUN_IDLE;
      const despues = fn(antes);
      if (despues === null) {
        if (!(s in m)) return m;
        const copia = { ...m };
        delete copia[s];
        return copia;
      }
      return despues === antes ? m : { ...m, [s]: despues };
    });
  }

  /** The message the current turn answers: the last one the user sent, steers aside. */
  mensajeDelTurno(): Message | undefined {
    return [...this.estado.mensajes].reverse().find((m) => m.role === "user" && !m.indicacion);
  }

  invalidar(clave: readonly unknown[]) {
    void this.dependencias.consultas?.invalidateQueries({ queryKey: [...clave] });
  }

  t(clave: string, opciones?: Record<string, unknown>): string {
    return i18n.t(clave, opciones) as string;
  }

  offline(): boolean {
    const r = this.estado.runtime;
    return r.leido && !r.alcanzable;
  }

  corriendo(s: string | null = this.estado.activeSessionId): boolean {
    return !!s && this.runState(s).runId !== null;
  }

  /** Back to the first state (another user is coming); what the agent's status said stays. */
  reiniciar() {
    const { runtime, alcanzadoAntes } = this.estado;
    this.aplazados.clear();
    this.almacen.setState({ ...estadoInicial(), runtime, alcanzadoAntes, activeSessionId: null });
  }

  get enEspera(): number {
    return this.aplazados.size;
  }
}
