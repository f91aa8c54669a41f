// Whether the visual editor can hold a page without altering it: the page and what the
// editor writes back must parse to the same CommonMark + GFM tree. Front matter of the
// page's own, footnotes and ":::" blocks are never edited visually: the editor would drop them.
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";

const NO_VISUAL = /^[ \t]*(\[\^[^\]\n]+\]:|:::)/m;

function arbol(md: string): unknown {
  const limpiar = (n: unknown): unknown => {
    if (Array.isArray(n)) return n.map(limpiar);
    if (n === null || typeof n !== "object") return n;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(n)) {
      if (k === "position" || k === "spread") continue;
      out[k] = limpiar(v);
    }
    return out;
  };
  return limpiar(fromMarkdown(md, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] }));
}

export function markdownRoundTrips(a: string, b: string): boolean {
  if (/^---\r?\n/.test(a) || NO_VISUAL.test(a)) return false;
  try {
    return JSON.stringify(arbol(a)) === JSON.stringify(arbol(b));
  } catch {
    return false;
  }
}
