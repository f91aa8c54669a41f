// The links of a page to other pages, read from its Markdown tree (code and images skipped).
// Kept apart from the note rules so the Markdown parser loads only where links are read.
import { fromMarkdown } from "mdast-util-from-markdown";
import { toString } from "mdast-util-to-string";
import { parseNoteLink } from "./notes";

interface Nodo {
  type: string;
  url?: string;
  children?: Nodo[];
}

export function extractNoteLinks(markdown: string): { documentId: string; label: string }[] {
  const out: { documentId: string; label: string }[] = [];
  const visitar = (n: Nodo) => {
    if (n.type === "code" || n.type === "inlineCode" || n.type === "image" || n.type === "imageReference") return;
    if (n.type === "link") {
      const id = parseNoteLink(n.url);
      if (id) out.push({ documentId: id, label: toString(n as never).trim() });
    }
    for (const h of n.children ?? []) visitar(h);
  };
  visitar(fromMarkdown(markdown) as unknown as Nodo);
  return out;
}
