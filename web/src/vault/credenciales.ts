// The vault credentials as listed (never a secret) and the rules of the panel's list.
export type VaultCredential =
  | { kind: "api"; slug: string; name: string; endpoint: string; auth: string | null; renew_on: string | null }
  | { kind: "login"; slug: string; name: string; username: string; login_url: string; auth: string | null; renew_on: string | null };

export type FiltroTipo = "todas" | "api" | "login";

export function coincide(c: VaultCredential, filtro: FiltroTipo, busqueda: string): boolean {
  if (filtro !== "todas" && c.kind !== filtro) return false;
  const q = busqueda.trim().toLowerCase();
  if (!q) return true;
  const texto = c.kind === "api" ? `${c.name} ${c.endpoint}` : `${c.name} ${c.username} ${c.login_url}`;
  return texto.toLowerCase().includes(q);
}

/** "caducada" once the date has passed, "renovar" within 30 days, else null. */
export function estadoCaducidad(renovar: string | null, ahora = new Date()): "renovar" | "caducada" | null {
  if (!renovar) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(renovar.trim());
  if (!m) return null;
  const fin = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const hoy = Date.UTC(ahora.getUTCFullYear(), ahora.getUTCMonth(), ahora.getUTCDate());
  const dias = (fin - hoy) / 86_400_000;
  if (dias < 0) return "caducada";
  if (dias <= 30) return "renovar";
  return null;
}
