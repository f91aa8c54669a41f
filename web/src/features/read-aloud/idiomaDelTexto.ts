// The language a reply is written in, told apart by its most common short words; for picking a
// voice of the web view that speaks it. With too little to go on, the interface's language.
const PALABRAS: Record<string, string[]> = {
  es: ["el", "la", "los", "las", "de", "que", "y", "en", "un", "una", "es", "por", "con", "para", "del", "se", "no", "lo", "al", "como", "pero", "más", "este", "esta", "hay", "muy", "también"],
  en: ["the", "and", "of", "to", "is", "in", "that", "it", "for", "you", "with", "on", "are", "this", "be", "as", "have", "not", "was", "but", "or", "from", "they", "will", "can"],
  ca: ["el", "la", "els", "les", "de", "que", "i", "en", "un", "una", "és", "per", "amb", "del", "es", "no", "ho", "al", "com", "però", "més", "aquest", "aquesta", "hi", "molt", "també"],
  gl: ["o", "a", "os", "as", "de", "que", "e", "en", "un", "unha", "é", "por", "con", "para", "do", "da", "non", "se", "ao", "como", "pero", "máis", "este", "esta", "hai", "moi", "tamén"],
  eu: ["eta", "da", "ez", "bat", "du", "dira", "ere", "baina", "edo", "dago", "zer", "nola", "hau", "hori", "dute", "izan", "egin", "behar", "oso", "gure", "zure", "bere"],
  pt: ["o", "a", "os", "as", "de", "que", "e", "em", "um", "uma", "é", "por", "com", "para", "do", "da", "não", "se", "ao", "como", "mas", "mais", "este", "esta", "há", "muito", "também"],
  fr: ["le", "la", "les", "de", "que", "et", "en", "un", "une", "est", "pour", "avec", "des", "du", "se", "ne", "pas", "au", "comme", "mais", "plus", "ce", "cette", "il", "très", "aussi"],
};
const CONJUNTOS = Object.fromEntries(Object.entries(PALABRAS).map(([l, p]) => [l, new Set(p)]));

/** A two-letter language code; `porDefecto` when fewer than three telling words were found. */
export function idiomaDelTexto(texto: string, porDefecto: string): string {
  const palabras = texto.toLowerCase().match(/[\p{L}·']+/gu)?.slice(0, 400) ?? [];
  let mejor = "";
  let puntos = 0;
  let segundo = 0;
  for (const [idioma, conjunto] of Object.entries(CONJUNTOS)) {
    const n = palabras.reduce((s, p) => s + (conjunto.has(p) ? 1 : 0), 0);
    if (n > puntos) {
      segundo = puntos;
      puntos = n;
      mejor = idioma;
    } else if (n > segundo) segundo = n;
  }
  return puntos >= 3 && puntos > segundo ? mejor : porDefecto;
}
