// The session's highlights drawn over plain text pieces of a message.
import { Children, isValidElement, type ReactNode } from "react";
import i18n from "../../../platform/i18n";
import { sonidos } from "../../../platform/sonidos";
import { colorDeResaltado, useHighlightsStore, type Resaltado } from "./highlights";

const escapar = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function patronDeResaltados(lista: Resaltado[]): RegExp | null {
  const textos = [...new Set(lista.map((h) => h.text).filter((t) => t.trim()))].sort((a, b) => b.length - a.length);
  if (!textos.length) return null;
  try {
    return new RegExp(`(${textos.map(escapar).join("|")})`, "gi");
  } catch {
    return null;
  }
}

function resaltarTexto(texto: string, lista: Resaltado[], patron: RegExp, sessionId: string, clave: string): ReactNode {
  const piezas = texto.split(patron);
  if (piezas.length === 1) return texto;
  return piezas.map((p, i) => {
    if (i % 2 === 0) return p;
    const h = lista.find((x) => x.text.toLowerCase() === p.toLowerCase());
    if (!h) return p;
    const color = colorDeResaltado(h.color);
    return (
      <mark
        key={`${clave}-${i}`}
        data-resaltado={h.color}
        title={i18n.t("chat:markdown.subrayado", { color: i18n.t(`chat:markdown.colores.${color.key}`) })}
        style={{ background: color.dot + "40", color: "inherit", borderRadius: 3, cursor: "pointer" }}
        onClick={(e) => {
          e.stopPropagation();
          sonidos.delete();
          useHighlightsStore.getState().removeHighlight(sessionId, h.id);
        }}
      >
        {p}
      </mark>
    );
  });
}

export function conResaltados(hijos: ReactNode, lista: Resaltado[], sessionId: string | null | undefined): ReactNode {
  if (!sessionId || !lista.length) return hijos;
  const patron = patronDeResaltados(lista);
  if (!patron) return hijos;
  return Children.map(hijos, (h, i) => {
    if (typeof h === "string") return resaltarTexto(h, lista, patron, sessionId, String(i));
    if (isValidElement(h)) return h;
    return h;
  });
}
