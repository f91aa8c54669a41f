// Which titles say nothing about a conversation, and what the list shows instead.
import i18n from "../../../platform/i18n";

const GENERICOS = new Set(["default", "untitled", "new chat", "nueva conversación", "nuevo chat", "nueva sesión"]);

export function esTituloGenerico(titulo: string | null | undefined, id: string): boolean {
  const t = (titulo ?? "").trim().toLowerCase();
  if (!t) return true;
  return GENERICOS.has(t) || t === id.toLowerCase() || t.startsWith("api_") || t.startsWith("session_");
}

export function tituloVisible(s: { id: string; title?: string | null }): string {
  return esTituloGenerico(s.title, s.id) ? i18n.t("chat:sidebar.newChat") : (s.title as string);
}
