import ReactMarkdown, { type Components } from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";
import { renderizarMarkdown } from "./pipeline";
import { transformarUrl } from "./MarkdownMessage";

// Components that show what they are given: the node (passed to every component), the
// address after its rule, and the element a tag is swapped for.
const COMPONENTES: Components = {
  p: ({ node, children }) => <p data-nodo={node?.tagName}>{children}</p>,
  a: ({ href, children }) => <a data-href={String(href)}>{children}</a>,
  img: ({ src, alt }) => <span data-img={String(src)}>{alt}</span>,
  code: ({ className, children }) => <code data-clase={className ?? ""}>{children}</code>,
};

const referencia = (texto: string, componentes?: Components) =>
  renderToStaticMarkup(
    <ReactMarkdown remarkPlugins={[remarkGfm]} urlTransform={transformarUrl} components={componentes} skipHtml>
      {texto}
    </ReactMarkdown>,
  );
const propio = (texto: string, componentes?: Components) =>
  renderToStaticMarkup(renderizarMarkdown(texto, componentes ?? {}, transformarUrl));

const TEXTOS: Record<string, string> = {
  parrafo: "Uno *dos* **tres** ~~cuatro~~ `cinco`.",
  html: "Antes <b>negrita</b> <script>alert(1)</script>\n\n<div onclick=\"x()\">bloque</div>\n\nDespués",
  enlaces: "[bien](https://ejemplo.org) [mal](javascript:alert(1)) [media](MEDIA:/tmp/a.png) <https://auto.org> www.suelto.org y correo@ejemplo.org",
  imagenes: "![a](https://x.org/a.png) ![b](http://x.org/b.png) ![c](data:image/png;base64,AAAA) ![d](javascript:x) ![e](file:///etc/passwd)",
  tabla: "| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 |",
  tareas: "- [x] hecha\n- [ ] pendiente\n  1. dentro",
  notas: "Texto[^1] y [ref][r].\n\n[^1]: La nota.\n\n[r]: https://ejemplo.org \"título\"",
  codigo: "```ts\nconst a = 1 < 2;\n```\n\n    sangrado",
  citaYtitulos: "# Uno\n\n> cita **fuerte**\n\nDos\n---",
  vacio: "",
};

describe("renderizarMarkdown", () => {
  it.each(Object.entries(TEXTOS))("%s: the same markup as react-markdown with the same options", (_, texto) => {
    expect(propio(texto)).toBe(referencia(texto));
    expect(propio(texto, COMPONENTES)).toBe(referencia(texto, COMPONENTES));
  });

  it("drops raw HTML and keeps an unsafe address out, in one document after another", () => {
    // The processor is shared: a document must not see what the one before it defined.
    const primero = propio("[x][r]\n\n[r]: https://uno.org", COMPONENTES);
    const segundo = propio("[x][r]", COMPONENTES);
    expect(primero).toContain('data-href="https://uno.org"');
    expect(segundo).not.toContain("uno.org");
    const peligroso = propio(TEXTOS.html + "\n\n" + TEXTOS.enlaces, COMPONENTES);
    expect(peligroso).not.toMatch(/<script|<div|<b>|onclick|javascript:/);
  });
});
