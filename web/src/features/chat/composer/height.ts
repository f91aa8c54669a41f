// The field's height follows its text. Setting the height to "auto" to measure it changes the
// composer's box and makes the page lay out the whole conversation column again, twice: done
// at every key that was most of a keystroke's work. Text added to the field can only make it
// taller, and that needs one read of its content height (the field is laid out on its own);
// only a text that lost something can need the field made shorter and measured afresh.

/** Whether `nuevo` is `anterior` with something inserted (typed or pasted) and nothing taken out. */
export function soloAnadido(anterior: string, nuevo: string): boolean {
  if (nuevo.length < anterior.length) return false;
  let inicio = 0;
  const tope = anterior.length;
  while (inicio < tope && anterior.charCodeAt(inicio) === nuevo.charCodeAt(inicio)) inicio++;
  let fin = 0;
  while (fin < tope - inicio && anterior.charCodeAt(tope - 1 - fin) === nuevo.charCodeAt(nuevo.length - 1 - fin)) fin++;
  return inicio + fin === tope;
}

/** The part of a text field this needs; a real one in the page. */
export interface CampoMedible {
  readonly scrollHeight: number;
  readonly clientHeight: number;
  readonly offsetHeight: number;
  style: { height: string };
}

/**
 * Fits the field's height to its text, at most `maxima` pixels (then it scrolls). `puedeEncoger`
 * says the text may now take fewer lines than before; without it the field only grows. A field
 * at its natural height (no height set) has nothing to shrink. `minima` is the height under
 * which the set height is dropped again, so that the field is back at its natural size. The
 * height set covers the field's border too (it is sized as a border box).
 */
export function ajustarAltura(c: CampoMedible, puedeEncoger: boolean, maxima: number, minima: number) {
  if (puedeEncoger && c.style.height) {
    c.style.height = "auto";
    const h = Math.min(maxima, c.scrollHeight + c.offsetHeight - c.clientHeight);
    c.style.height = h <= minima ? "" : `${h}px`;
    return;
  }
  if (c.scrollHeight <= c.clientHeight) return;
  const h = `${Math.min(maxima, c.scrollHeight + c.offsetHeight - c.clientHeight)}px`;
  if (c.style.height !== h) c.style.height = h;
}
