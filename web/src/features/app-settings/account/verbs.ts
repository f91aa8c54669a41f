// What a tool did, as a verb, from its name ("GMAIL_SEND_EMAIL" sent something), and the
// key of a service's brand tile.
export type Verbo = "enviar" | "publicar" | "borrar" | "mover" | "crear" | "cambiar" | "otra";

const GRUPOS: [Verbo, string[]][] = [
  ["enviar", ["SEND", "REPLY", "FORWARD"]],
  ["publicar", ["POST", "PUBLISH", "SHARE", "TWEET"]],
  ["borrar", ["DELETE", "REMOVE", "TRASH"]],
  ["mover", ["MOVE", "COPY", "ARCHIVE"]],
  ["crear", ["CREATE", "ADD", "INSERT", "UPLOAD", "NEW"]],
  ["cambiar", ["UPDATE", "EDIT", "PATCH", "MODIFY", "RENAME"]],
];
const PATRONES = GRUPOS.map(([verbo, palabras]) => [verbo, new RegExp(`_(?:${palabras.join("|")})(?:_|$)`)] as const);

/** A verb at the very start of the name, with no underscore before it, does not count. */
export function verboDeHerramienta(herramienta: string): Verbo {
  const nombre = herramienta.toUpperCase();
  for (const [verbo, patron] of PATRONES) if (patron.test(nombre)) return verbo;
  return "otra";
}

export const claveDeMarca = (texto: string) => texto.toLowerCase().replace(/[^a-z0-9]/g, "");

/**
 * A service as the user knows it: its name in the integrations catalogue, else its key with the
 * first letter in upper case (as a pending action shows it).
 */
export function nombreDeServicio(servicio: string | null | undefined, catalogo: { servicio: string; nombre: string }[] | undefined): string {
  const clave = (servicio ?? "").trim();
  if (!clave) return "?";
  const enCatalogo = catalogo?.find((s) => s.servicio === clave || claveDeMarca(s.servicio) === claveDeMarca(clave))?.nombre?.trim();
  return enCatalogo || clave.charAt(0).toUpperCase() + clave.slice(1);
}

