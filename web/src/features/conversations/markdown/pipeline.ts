// The Markdown pipeline every block of every message goes through, built once.
//
// react-markdown builds its processor for each document it renders: the parser, the tables and
// links extension (whose setup combines every one of its syntax extensions) and the conversion
// to HTML nodes. For a reply that grows a word at a time that setup cost as much as parsing the
// block itself, and a conversation's first drawing paid it once per block. A frozen processor
// parses any number of documents, so the same steps run here with the setup done once; what
// comes out is what react-markdown gives for the same options (skipped HTML, one address rule).
import type { Nodes, Root } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { ReactElement } from "react";
import type { Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { visit } from "unist-util-visit";
import { VFile } from "vfile";

export type TransformarUrl = (url: string, clave: string) => string;

const procesador = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).freeze();

/** A block's elements: raw HTML dropped, every address attribute through `transformar`. */
export function renderizarMarkdown(texto: string, componentes: Components, transformar: TransformarUrl): ReactElement {
  const archivo = new VFile(texto);
  const arbol = procesador.runSync(procesador.parse(archivo), archivo) as Root;
  visit(arbol, (nodo: Nodes, indice, padre) => {
    if (nodo.type === "raw" && padre && typeof indice === "number") {
      padre.children.splice(indice, 1);
      return indice;
    }
    if (nodo.type === "element") {
      for (const clave in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, clave) || !Object.hasOwn(nodo.properties, clave)) continue;
        const etiquetas = urlAttributes[clave];
        if (etiquetas === null || etiquetas.includes(nodo.tagName))
          nodo.properties[clave] = transformar(String(nodo.properties[clave] || ""), clave);
      }
    }
    return undefined;
  });
  return toJsxRuntime(arbol, {
    Fragment,
    // react-markdown's own component map, handed on as it does.
    components: componentes as NonNullable<Parameters<typeof toJsxRuntime>[1]>["components"],
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  }) as ReactElement;
}
