// The page's undo history, one for both editors: each editor's own history would only know
// its own edits, and undoing in one would leave the other's changes in place. It keeps whole
// texts; a burst of typing in one editor is one step.

export type OrigenCambio = "visual" | "crudo";

const MAXIMO = 100;
const PAUSA_MS = 500;

export interface HistorialCompartido {
  /** A change is about to replace `anterior`; `origen` is the editor it comes from. */
  registrar(anterior: string, origen: OrigenCambio): void;
  /** The text to go back to from `actual`, or null when there is nothing to undo. */
  deshacer(actual: string): string | null;
  rehacer(actual: string): string | null;
  puedeDeshacer(): boolean;
  puedeRehacer(): boolean;
  limpiar(): void;
}

export function crearHistorial(ahora: () => number): HistorialCompartido {
  let pasado: string[] = [];
  let futuro: string[] = [];
  let ultimoOrigen: OrigenCambio | null = null;
  let ultimoEn = -Infinity;
  // After an undo or a redo the next change starts a new step, so the undone text stays reachable.
  let trasSalto = false;

  const cortar = () => {
    ultimoOrigen = null;
    trasSalto = true;
  };

  return {
    registrar(anterior, origen) {
      const t = ahora();
      if (ultimoOrigen !== origen || t - ultimoEn > PAUSA_MS || trasSalto) {
        pasado.push(anterior);
        if (pasado.length > MAXIMO) pasado.shift();
      }
      futuro = [];
      ultimoOrigen = origen;
      ultimoEn = t;
      trasSalto = false;
    },
    deshacer(actual) {
      const previo = pasado.pop();
      if (previo === undefined) return null;
      futuro.push(actual);
      cortar();
      return previo;
    },
    rehacer(actual) {
      const siguiente = futuro.pop();
      if (siguiente === undefined) return null;
      pasado.push(actual);
      if (pasado.length > MAXIMO) pasado.shift();
      cortar();
      return siguiente;
    },
    puedeDeshacer: () => pasado.length > 0,
    puedeRehacer: () => futuro.length > 0,
    limpiar() {
      pasado = [];
      futuro = [];
      ultimoOrigen = null;
      ultimoEn = -Infinity;
      trasSalto = false;
    },
  };
}
