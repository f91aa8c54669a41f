// Loads the chart library once per run; a failed load is forgotten so the next document retries.
let carga: Promise<string> | null = null;

export function cargarGraficos(importar: () => Promise<{ default: string }> = () => import("./fuenteGraficos")): Promise<string> {
  if (!carga) {
    carga = importar().then(
      (m) => m.default,
      (e) => {
        carga = null;
        throw e;
      },
    );
  }
  return carga;
}

export function olvidarGraficos() {
  carga = null;
}
