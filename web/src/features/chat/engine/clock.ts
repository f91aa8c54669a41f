// Every wait of the chat engine goes through one clock, so tests can move time by hand
// instead of sleeping.

export type IdTemporizador = number;

export interface Reloj {
  /** Milliseconds since the epoch. */
  ahora(): number;
  tras(ms: number, fn: () => void): IdTemporizador;
  cada(ms: number, fn: () => void): IdTemporizador;
  cancelar(id: IdTemporizador | null | undefined): void;
}

export const relojDelSistema: Reloj = {
  ahora: () => Date.now(),
  tras: (ms, fn) => window.setTimeout(fn, ms),
  cada: (ms, fn) => window.setInterval(fn, ms),
  cancelar: (id) => {
    if (id == null) return;
    window.clearTimeout(id);
    window.clearInterval(id);
  },
};

let actual: Reloj = relojDelSistema;

/** The clock every chat module reads; swapped only by tests and test pages. */
export function reloj(): Reloj {
  return actual;
}

export function fijarReloj(r: Reloj | null) {
  actual = r ?? relojDelSistema;
}

interface Pendiente {
  id: number;
  cuando: number;
  fn: () => void;
  cadaMs: number | null;
}

/** A clock that only moves when told to. Timers fire in time order, each at its own instant. */
export class RelojManual implements Reloj {
  private t: number;
  private siguiente = 1;
  private pendientes = new Map<number, Pendiente>();

  constructor(inicio = Date.UTC(2025, 0, 15, 9, 0, 0)) {
    this.t = inicio;
  }

  ahora() {
    return this.t;
  }

  tras(ms: number, fn: () => void) {
    const id = this.siguiente++;
    this.pendientes.set(id, { id, cuando: this.t + Math.max(0, ms), fn, cadaMs: null });
    return id;
  }

  cada(ms: number, fn: () => void) {
    const id = this.siguiente++;
    const paso = Math.max(1, ms);
    this.pendientes.set(id, { id, cuando: this.t + paso, fn, cadaMs: paso });
    return id;
  }

  cancelar(id: IdTemporizador | null | undefined) {
    if (id != null) this.pendientes.delete(id);
  }

  /** Moves time forward, firing every timer that falls due on the way. */
  avanzar(ms: number) {
    const fin = this.t + ms;
    for (;;) {
      let proximo: Pendiente | null = null;
      for (const p of this.pendientes.values()) {
        if (p.cuando <= fin && (!proximo || p.cuando < proximo.cuando || (p.cuando === proximo.cuando && p.id < proximo.id)))
          proximo = p;
      }
      if (!proximo) break;
      this.t = Math.max(this.t, proximo.cuando);
      if (proximo.cadaMs == null) this.pendientes.delete(proximo.id);
      else proximo.cuando += proximo.cadaMs;
      proximo.fn();
    }
    this.t = fin;
  }

  /** Number of timers still waiting (for tests that check nothing is left behind). */
  get enEspera() {
    return this.pendientes.size;
  }
}
