// Search snippets mark each found term between ">>>" and "<<<".
export interface Segmento {
  texto: string;
  resaltado: boolean;
}

export function segmentosDeFragmento(fragmento: string): Segmento[] {
  let resto = fragmento.replace(/\s+/g, " ").trim();
  const crudos: Segmento[] = [];
  while (resto) {
    const abre = resto.indexOf(">>>");
    if (abre < 0) {
      crudos.push({ texto: resto, resaltado: false });
      break;
    }
    if (abre > 0) crudos.push({ texto: resto.slice(0, abre), resaltado: false });
    const cierra = resto.indexOf("<<<", abre + 3);
    if (cierra < 0) {
      // An opening mark without its end: the mark goes, the rest is plain text.
      crudos.push({ texto: resto.slice(abre + 3), resaltado: false });
      break;
    }
    crudos.push({ texto: resto.slice(abre + 3, cierra), resaltado: true });
    resto = resto.slice(cierra + 3);
  }
  const salida: Segmento[] = [];
  for (const s of crudos) {
    const texto = s.texto.split("<<<").join("");
    if (!texto) continue;
    const ultimo = salida[salida.length - 1];
    if (ultimo && ultimo.resaltado === s.resaltado) ultimo.texto += texto;
    else salida.push({ texto, resaltado: s.resaltado });
  }
  return salida;
}
