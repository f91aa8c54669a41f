// Code loaded apart from the module that needs it: asked for once and kept for the page's life,
// with what came in readable at once by a render that must not wait. A failed load is asked for
// again by the next caller.
export interface CargaUnica<T> {
  /** Starts the load (once) and settles with what came in. */
  traer: () => Promise<T>;
  /** What came in, or null while nothing has. */
  cargado: () => T | null;
}

export function cargaUnica<T>(cargar: () => Promise<T>): CargaUnica<T> {
  let valor: T | null = null;
  let promesa: Promise<T> | null = null;
  return {
    traer: () =>
      (promesa ??= cargar().then(
        (v) => (valor = v),
        (fallo: unknown) => {
          promesa = null;
          throw fallo;
        },
      )),
    cargado: () => valor,
  };
}
