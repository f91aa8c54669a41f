// The highlight mark: HTML's <mark>, which Markdown has no syntax for, so the page keeps it as
// the tag itself, the way underline keeps "<u>".
import { Mark, mergeAttributes } from "@tiptap/core";

const APERTURA = /^<mark>/i;

export const Resaltado = Mark.create({
  name: "highlight",

  parseHTML() {
    return [{ tag: "mark" }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["mark", mergeAttributes(HTMLAttributes), 0];
  },

  parseMarkdown(token, helpers) {
    return helpers.applyMark(this.name, helpers.parseInline(token.tokens || []));
  },

  renderMarkdown(node, helpers) {
    return `<mark>${helpers.renderChildren(node)}</mark>`;
  },

  markdownTokenizer: {
    name: "highlight",
    level: "inline",
    start(src) {
      return src.toLowerCase().indexOf("<mark>");
    },
    tokenize(src, _tokens, lexer) {
      if (!APERTURA.test(src)) return undefined;
      // The closing tag counts only outside code spans and when not escaped.
      const delimitadores = /\\[\s\S]|`+|<\/mark>/gi;
      delimitadores.lastIndex = "<mark>".length;
      for (let m = delimitadores.exec(src); m; m = delimitadores.exec(src)) {
        if (m[0].startsWith("`")) {
          const codigo = /^(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/.exec(src.slice(m.index));
          if (codigo) delimitadores.lastIndex = m.index + codigo[0].length;
        } else if (!m[0].startsWith("\\")) {
          const text = src.slice("<mark>".length, m.index);
          if (!text) return undefined;
          return { type: "highlight", raw: src.slice(0, delimitadores.lastIndex), text, tokens: lexer.inlineTokens(text) };
        }
      }
      return undefined;
    },
  },
});
