// Version order shared by the updater and the recipe data.

interface VersionPartida {
  nucleo: number[];
  previa: string[] | null;
}

function partir(v: string): VersionPartida {
  const sinBuild = v.trim().split("+")[0];
  const guion = sinBuild.indexOf("-");
  const nucleoTexto = guion >= 0 ? sinBuild.slice(0, guion) : sinBuild;
  const previaTexto = guion >= 0 ? sinBuild.slice(guion + 1) : null;
  const nucleo = nucleoTexto.split(".").map((p) => {
    const n = parseInt(p, 10);
    return Number.isFinite(n) ? n : 0;
  });
  return { nucleo, previa: previaTexto === null ? null : previaTexto.split(".") };
}

const esNumero = (p: string) => /^\d+$/.test(p);

function compararParte(a: string, b: string): number {
  const na = esNumero(a);
  const nb = esNumero(b);
  if (na && nb) return Math.sign(parseInt(a, 10) - parseInt(b, 10));
  if (na) return -1;
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Negative when a is older than b, 0 when equal, positive when newer. */
export function compararVersiones(a: string, b: string): number {
  const va = partir(a);
  const vb = partir(b);
  const largo = Math.max(va.nucleo.length, vb.nucleo.length);
  for (let i = 0; i < largo; i++) {
    const d = (va.nucleo[i] ?? 0) - (vb.nucleo[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (va.previa === null && vb.previa === null) return 0;
  if (va.previa === null) return 1;
  if (vb.previa === null) return -1;
  const partes = Math.max(va.previa.length, vb.previa.length);
  for (let i = 0; i < partes; i++) {
    const pa = va.previa[i];
    const pb = vb.previa[i];
    if (pa === undefined) return -1;
    if (pb === undefined) return 1;
    const c = compararParte(pa, pb);
    if (c !== 0) return c;
  }
  return 0;
}

export function esVersionMasNueva(a: string, b: string): boolean {
  return compararVersiones(a, b) > 0;
}
