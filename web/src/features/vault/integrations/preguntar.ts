// A yes/no question in the program's own message dialog, with the buttons' texts from the
// catalogue. The page engine's own question box titles itself with the page's internal
// address and labels its buttons in the engine's language.
import { hayPuente } from "../../../platform/ipc/bridge";
import { dialogo } from "../../../platform/ipc/facilities";

export async function preguntar(o: { titulo: string; mensaje: string; tipo: "info" | "warning"; si: string; no: string }) {
  // Without the desktop there is nowhere to ask, and an unanswered question is a no.
  if (!hayPuente()) return false;
  try {
    return (await dialogo.mensaje({ title: o.titulo, message: o.mensaje, kind: o.tipo, buttons: [o.no, o.si] })) === o.si;
  } catch (e) {
    console.warn("[Kav] no se pudo preguntar:", e);
    return false;
  }
}
