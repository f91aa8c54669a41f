// What reads like a catalogue key ("unir-pdf.gancho", "chat:sidebar.nada") in a text meant for
// the user: a key i18next could not resolve shows as itself. A dotted word counts only when its
// first part is a group of some namespace, so an address or a file name ("agente.miempresa.es",
// "kav-conexiones.json") is not taken for one.
const FORMA = /(?:^|[\s«"'(])((?:[a-z][\w-]*:)?([a-zA-Z][\w-]*)(?:\.[a-zA-Z][\w-]*)+)(?=$|[\s»"'),.:;])/g;

/** The groups of a set of catalogues: the top-level keys that hold texts under them. */
export function gruposDe(catalogos: Iterable<Record<string, unknown>>): Set<string> {
  const grupos = new Set<string>();
  for (const c of catalogos) for (const [k, v] of Object.entries(c)) if (v && typeof v === "object") grupos.add(k);
  return grupos;
}

/** Every key-shaped piece of `texto` whose first part is one of `grupos`. */
export function clavesCrudas(texto: string, grupos: ReadonlySet<string>): string[] {
  const halladas: string[] = [];
  for (const m of texto.matchAll(FORMA)) {
    const clave = m[1]!;
    const primera = clave.includes(":") ? clave.split(":")[1]!.split(".")[0]! : m[2]!;
    if (grupos.has(primera)) halladas.push(clave);
  }
  return halladas;
}
