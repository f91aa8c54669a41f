import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";
import { bloquesMarkdown } from "./text";

const html = (t: string) =>
  renderToStaticMarkup(
    <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml>
      {t}
    </ReactMarkdown>,
  ).replace(/>\s+</g, "><");

// Texts whose blocks interact across blank lines, and ordinary replies.
const TEXTOS: Record<string, string> = {
  parrafos: "Uno dos tres.\n\nCuatro *cinco*\nseis.\n\n\nSiete.",
  listaSuelta: "Puntos:\n\n- a\n\n- b\n\n  sigue b\n\n- c\n\nFin.",
  listaNumerada: "1. uno\n\n2. dos\n\n3) otra\n\nDespués.",
  listaTrasParrafo: "Intro\n\n- a\n- b\n\n* c\n\n10. diez",
  codigoSangrado: "Texto\n\n    codigo\n\n    mas codigo\n\nFin",
  vallaConBlancos: "Antes\n\n~~~\nuno\n\ndos\n\n- tres\n~~~\n\n````md\n```\n\nx\n````\n\nDespués",
  vallaAbierta: "Antes\n\n```py\nprint(1)\n\nprint(2)",
  citas: "> cita\n\n> otra\n\nfin\n> perezosa",
  referencias: "Ver [esto][r] y [^1].\n\n[r]: https://ejemplo.org\n\n[^1]: nota\n\n    con sangría",
  html: "Antes\n\n<!-- comentario\n\n-->\n\nDespués",
  tabla: "| a | b |\n|---|---|\n| 1 | 2 |\n\n| c |\n|---|\n| 3 |\n\nfin",
  titulos: "Título\n===\n\n## Dos\n\n---\n\n- - -\n\ntexto\n---",
  listaAnidada: "- a\n  - b\n\n    más b\n\n- c\n\nfuera",
  tabulador: "- a\n\n\tsigue\n\nfuera",
  crlf: "uno\r\n\r\ndos\r\n\r\n- tres\r\n\r\n- cuatro",
  vacio: "",
  soloBlancos: "\n\n \n",
};

describe("bloquesMarkdown", () => {
  it.each(Object.entries(TEXTOS))("%s: the blocks joined are the text and render as the whole", (_, texto) => {
    const bloques = bloquesMarkdown(texto);
    expect(bloques.join("")).toBe(texto);
    expect(bloques.map(html).join("")).toBe(html(texto));
  });

  it("cuts ordinary replies, and not where a block reaches across blank lines", () => {
    expect(bloquesMarkdown(TEXTOS.parrafos)).toHaveLength(3);
    expect(bloquesMarkdown(TEXTOS.listaSuelta)).toEqual(["Puntos:\n\n", "- a\n\n- b\n\n  sigue b\n\n- c\n\n", "Fin."]);
    expect(bloquesMarkdown(TEXTOS.vallaAbierta)).toEqual(["Antes\n\n", "```py\nprint(1)\n\nprint(2)"]);
    expect(bloquesMarkdown(TEXTOS.referencias)).toHaveLength(1);
    expect(bloquesMarkdown(TEXTOS.html)).toHaveLength(1);
  });

  it("while a reply grows, every block before the last keeps its text", () => {
    const final = Object.values(TEXTOS).join("\n\n");
    let antes: string[] = [];
    for (let n = 1; n <= final.length; n += 3) {
      const bloques = bloquesMarkdown(final.slice(0, n));
      // Whole texts of earlier prefixes never change once a later block has started.
      for (let i = 0; i < antes.length - 1; i++) if (bloques.length > i + 1) expect(bloques[i]).toBe(antes[i]);
      antes = bloques;
    }
  });
});
