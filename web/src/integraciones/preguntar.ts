// A yes/no question in the desktop's own dialog (a page dialog where there is no desktop).
import { hayPuente } from "../ipc/bridge";
import { dialogo } from "../ipc/facilidades";

export async function preguntar(o: { titulo: string; mensaje: string; tipo: "info" | "warning"; si: string; no: string }) {
  if (!hayPuente()) return window.confirm(`${o.titulo}\n\n${o.mensaje}`);
  try {
    return (await dialogo.mensaje({ title: o.titulo, message: o.mensaje, kind: o.tipo, buttons: [o.no, o.si] })) === o.si;
  } catch {
    return false;
  }
}
