import { markdown } from "@codemirror/lang-markdown";
import { EditorState } from "@codemirror/state";
import { Editor } from "@tiptap/core";
import { describe, expect, it } from "vitest";
import { extensionesVisuales } from "./extensions";
import { markdownRoundTrips } from "./fidelity";

function porVisual(md: string): string {
  const e = new Editor({ extensions: extensionesVisuales(), content: md, contentType: "markdown" } as never);
  try {
    return (e as unknown as { getMarkdown(): string }).getMarkdown();
  } finally {
    e.destroy();
  }
}

const GFM = {
  tabla: "| Producto | Precio |\n| --- | --- |\n| Café | 2 € |\n| Té | 1,5 € |",
  tareas: "- [ ] llamar al cliente\n- [x] enviar la factura\n  - [ ] anidada",
  tachado: "Precio ~~antiguo~~ nuevo y **negrita** con `código`",
  imagen: "Mira ![Imagen](https://ejemplo.es/a.png) aquí",
  subrayado: "Una <u>palabra</u> subrayada",
  resaltado: "Una <mark>frase **clave**</mark> y `<mark>` en código\n\n| a |\n| --- |\n| <mark>b</mark> |",
  mezcla: "# Acta\n\n> cita\n\n1. uno\n2. dos\n\n[Plan](kav-note://doc-1)\n\n```js\nconst x = 1;\n```",
};

describe("Markdown through the editors", () => {
  it.each(Object.entries(GFM))("the visual editor keeps %s", (_, md) => {
    const vuelta = porVisual(md);
    expect(markdownRoundTrips(md, vuelta)).toBe(true);
    // And a second pass changes nothing more.
    expect(porVisual(vuelta)).toBe(vuelta);
  });

  it.each(Object.entries(GFM))("the raw editor holds %s byte for byte", (_, md) => {
    const estado = EditorState.create({ doc: md, extensions: [markdown()] });
    const editado = estado.update({ changes: { from: estado.doc.length, insert: "\n\nmás" } }).state;
    expect(estado.doc.toString()).toBe(md);
    expect(editado.doc.toString()).toBe(`${md}\n\nmás`);
  });

  it.each([
    ["a plain highlight", "Una <mark>palabra</mark> resaltada"],
    ["a highlight holding other marks", "Ver <mark>el **plan** y [Acta](kav-note://doc-2)</mark> hoy"],
    ["a highlight in a heading, a quote and a list", "## <mark>Hoy</mark>\n\n> <mark>cita</mark>\n\n- <mark>uno</mark>\n- dos"],
  ])("%s goes through the visual editor byte for byte and stays a highlight", (_, md) => {
    expect(porVisual(md)).toBe(md);
    const e = new Editor({ extensions: extensionesVisuales(), content: md, contentType: "markdown" } as never);
    try {
      let resaltado = "";
      e.state.doc.descendants((n) => {
        if (n.isText && n.marks.some((m) => m.type.name === "highlight")) resaltado += n.text;
      });
      expect(resaltado).not.toBe("");
      expect(resaltado).not.toContain("<mark>");
      // Typing inside the highlighted words keeps them highlighted.
      let dentro = -1;
      e.state.doc.descendants((n, pos) => {
        if (dentro < 0 && n.isText && n.marks.some((m) => m.type.name === "highlight")) dentro = pos + 1;
      });
      e.commands.insertContentAt(dentro, "X");
      const vuelta = (e as unknown as { getMarkdown(): string }).getMarkdown();
      expect(vuelta).toMatch(/<mark>[^<]*X/);
      expect(e.getHTML()).toMatch(/<mark>[^<]*X/);
    } finally {
      e.destroy();
    }
  });

  it.each([
    ["front matter of its own", "---\nx: 1\n---\n\ntexto"],
    ["a footnote", "Texto[^1]\n\n[^1]: nota"],
    ["a ::: block", "::: aviso\nhola\n:::"],
  ])("a page with %s is never edited visually", (_, md) => {
    expect(markdownRoundTrips(md, md)).toBe(false);
  });

  it("tells a changed tree from a reformatted one", () => {
    expect(markdownRoundTrips("* a\n* b", "- a\n- b")).toBe(true);
    expect(markdownRoundTrips("* a\n\n* b", "- a\n- b")).toBe(true);
    expect(markdownRoundTrips("~~a~~", "a")).toBe(false);
    expect(markdownRoundTrips("- [ ] a", "- [x] a")).toBe(false);
    expect(markdownRoundTrips("| a |\n| - |\n| 1 |", "| a |\n| - |\n| 2 |")).toBe(false);
  });
});
