// What read-aloud says of a reply: Markdown marks, code and addresses turned into speech.
import { dropRoutineFences } from "../conversations";

export function speechText(texto: string): string {
  if (!texto) return "";
  let t = dropRoutineFences(texto);
  t = t.replace(/```[\s\S]*?(?:```|$)/g, " [Fragmento de código] ");
  t = t.replace(/`([^`]*)`/g, "$1");
  t = t.replace(/!\[[^\]]*\]\([^)]*\)/g, "");
  t = t.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  t = t.replace(/https?:\/\/\S+/g, "enlace web");
  t = t.replace(/^[#*>\-\d.]+[ \t]+/gm, "");
  t = t.replace(/[*_~]+/g, "");
  t = t.replace(/MEDIA:\S+/g, "");
  return t.replace(/\s+/g, " ").trim();
}

/** "&", "<" and ">" as entities; quotes stay as they are. */
export function escaparSsml(texto: string): string {
  return texto.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
