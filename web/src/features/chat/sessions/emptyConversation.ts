// Which conversation a prompt handed to the composer should land in. A hand-off (a recipe, the
// wizard's try-it, a fix-it request, an integration check) only fills the composer: it must not
// leave a new empty conversation on the server each time when one this screen made, that nothing
// was ever said in, is there to take it.
import { esTituloGenerico } from "./titles";
import type { SessionSummary } from "../../conversations";

export function estaVacia(s: SessionSummary, usuario: string | null): boolean {
  if (s.is_active) return false;
  if ((s.message_count ?? 0) > 0) return false;
  if (s.preview && s.preview.trim()) return false;
  if (!esTituloGenerico(s.title, s.id)) return false;
  // Someone else's conversation, or one the agent's API started, is not ours to fill.
  if (s.source && s.source !== "desktop") return false;
  if (s.iniciada_por_usuario && usuario && s.iniciada_por_usuario !== usuario) return false;
  return true;
}

/**
 * The open conversation when this screen created it and it is still empty (the engine holds no
 * message for it), else the first empty one of the list that this screen created (the list comes
 * newest first); null when a new one is needed. An empty conversation left from an earlier start
 * may be one the person keeps for something else: a prompt does not land there.
 */
export function conversacionVaciaParaPrompt(
  lista: SessionSummary[],
  actual: string | null,
  mensajesDeLaActual: number,
  usuario: string | null,
  creadasAqui: ReadonlySet<string>,
): string | null {
  if (actual && mensajesDeLaActual === 0 && creadasAqui.has(actual)) {
    const abierta = lista.find((s) => s.id === actual);
    if (!abierta || estaVacia(abierta, usuario)) return actual;
  }
  return lista.find((s) => s.id !== actual && creadasAqui.has(s.id) && estaVacia(s, usuario))?.id ?? null;
}
