// Hashtags from tags, the "@" mention trigger and the quote block of the composer.

export function tagHashtag(nombre: string): string {
  const cuerpo = nombre
    .trim()
    .toLowerCase()
    .replace(/[\s_/\\]+/g, "-")
    .replace(/[^\p{L}\p{N}-]/gu, "")
    .replace(/-+/g, "-")
    .replace(/^-|-$/g, "");
  return cuerpo ? "#" + cuerpo : "";
}

export function appendTagHashtags(texto: string, nombres: string[], original: string): string {
  const presentes = new Set([...original.matchAll(/#[\p{L}\p{N}][\p{L}\p{N}-]*/gu)].map((m) => m[0].toLowerCase()));
  const nuevos: string[] = [];
  for (const n of nombres) {
    const h = tagHashtag(n);
    if (!h || presentes.has(h.toLowerCase())) continue;
    presentes.add(h.toLowerCase());
    nuevos.push(h);
  }
  return nuevos.length ? `${texto}\n\n${nuevos.join(" ")}` : texto.trim();
}

/** The open mention before the caret: where its "@" is and what was typed after it. */
export function mencionAbierta(texto: string, cursor: number): { inicio: number; consulta: string } | null {
  const antes = texto.slice(0, cursor);
  const arroba = antes.lastIndexOf("@");
  if (arroba < 0) return null;
  if (arroba > 0 && !/\s/.test(antes[arroba - 1])) return null;
  const consulta = antes.slice(arroba + 1);
  if (consulta.includes("\n") || consulta.length > 30) return null;
  return { inicio: arroba, consulta };
}

export function conCita(cita: string | null | undefined, texto: string): string {
  if (!cita) return texto;
  const bloque = cita
    .split("\n")
    .map((l) => "> " + l)
    .join("\n");
  return texto ? `${bloque}\n\n${texto}` : bloque;
}

/** A text added to the draft: after what is there and a blank line, with a blank line after it. */
/** A text given back to the field after what it holds, a blank line between them. */
export function unirTextos(actual: string, texto: string): string {
  return actual.trim() ? `${actual.replace(/\s+$/, "")}\n\n${texto}` : texto;
}

/**
 * The field without a text given back to it by `unirTextos`, when it still ends with that text;
 * otherwise the field as it is (the user has edited it and it is theirs).
 */
export function sinDevuelto(actual: string, texto: string): string {
  const fin = actual.replace(/\s+$/, "");
  if (!texto.trim()) return actual;
  if (fin === texto) return "";
  if (fin.endsWith(`\n\n${texto}`)) return fin.slice(0, fin.length - texto.length - 2);
  return actual;
}

export function conAnadido(actual: string, extra: string): string {
  return actual.trim() ? `${actual.replace(/\s+$/, "")}\n\n${extra}\n\n` : `${extra}\n\n`;
}
