// The composer's own undo and redo. The field's text is set by the page on every key (the draft
// is kept, measured and pushed from elsewhere), and a field whose value a script sets loses the
// web view's own undo; so the steps are kept here. Letters typed one after another make one
// step, broken at a space or a line, as a text editor groups them.

export interface Paso {
  texto: string;
  /** Where the caret goes when this text comes back. */
  cursor: number;
}

const MAX_PASOS = 200;

/** The first position where the two texts differ. */
function inicioDelCambio(a: string, b: string) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

export class HistorialDeshacer {
  private atras: string[] = [];
  private adelante: string[] = [];
  private escribiendo = false;
  private trasEspacio = false;

  /** A change the user made in the field, from `antes` to `despues`. */
  registrar(antes: string, despues: string) {
    if (antes === despues) return;
    const desde = inicioDelCambio(antes, despues);
    const unaLetra = despues.length === antes.length + 1 && despues.slice(desde + 1) === antes.slice(desde);
    const espacio = unaLetra && /\s/.test(despues[desde]!);
    // A new step at the first space after a word: the space and the next word go together.
    const nuevo = !unaLetra || !this.escribiendo || (espacio && !this.trasEspacio);
    if (nuevo) {
      this.atras.push(antes);
      if (this.atras.length > MAX_PASOS) this.atras.shift();
    }
    this.escribiendo = unaLetra;
    this.trasEspacio = espacio;
    this.adelante = [];
  }

  /** The text to go back to from `actual`, or null when there is none. */
  deshacer(actual: string): Paso | null {
    const texto = this.atras.pop();
    if (texto === undefined) return null;
    this.adelante.push(actual);
    this.escribiendo = false;
    return { texto, cursor: cursorTras(actual, texto) };
  }

  rehacer(actual: string): Paso | null {
    const texto = this.adelante.pop();
    if (texto === undefined) return null;
    this.atras.push(actual);
    this.escribiendo = false;
    return { texto, cursor: cursorTras(actual, texto) };
  }
}

/** The caret after a text replaced `antes` by `despues`: at the end of what changed. */
function cursorTras(antes: string, despues: string) {
  const desde = inicioDelCambio(antes, despues);
  let fin = 0;
  while (fin < antes.length - desde && fin < despues.length - desde && antes[antes.length - 1 - fin] === despues[despues.length - 1 - fin]) fin++;
  return despues.length - fin;
}

/** Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo (Cmd on macOS). */
export function teclaDeHistorial(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }): "deshacer" | "rehacer" | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const k = e.key.toLowerCase();
  if (k === "z") return e.shiftKey ? "rehacer" : "deshacer";
  if (k === "y" && !e.shiftKey) return "rehacer";
  return null;
}
