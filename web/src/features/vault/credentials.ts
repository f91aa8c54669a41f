// The vault credentials as listed (never a secret) and the rules of the panel's list.
import { estadoCaducidad as estadoDeFecha } from "./integrations/templates";

export type VaultCredential =
  | { kind: "api"; slug: string; name: string; endpoint: string; auth: string | null; renew_on: string | null }
  | { kind: "login"; slug: string; name: string; username: string; login_url: string; auth: string | null; renew_on: string | null };

export type VaultCredentialInput =
  | { kind: "api"; name: string; api_key: string; endpoint: string; auth?: string; renew_on?: string | null }
  | { kind: "login"; name: string; username: string; password: string; login_url: string; auth?: string; renew_on?: string | null };

export type FiltroTipo = "todas" | "api" | "login";

export function coincide(c: VaultCredential, filtro: FiltroTipo, busqueda: string): boolean {
  if (filtro !== "todas" && c.kind !== filtro) return false;
  const q = busqueda.trim().toLowerCase();
  if (!q) return true;
  const texto = c.kind === "api" ? `${c.name} ${c.endpoint}` : `${c.name} ${c.username} ${c.login_url}`;
  return texto.toLowerCase().includes(q);
}

/** The row's badge: "renovar" within 30 days of the expiry date, "caducada" once it passed. */
export function estadoCaducidad(renovar: string | null, ahora = new Date()): "renovar" | "caducada" | null {
  const estado = estadoDeFecha(renovar, ahora);
  return estado === "soon" ? "renovar" : estado === "expired" ? "caducada" : null;
}
