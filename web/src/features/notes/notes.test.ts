import { describe, expect, it } from "vitest";
import {
  esUrlWeb,
  parseTagList,
  todasLasEtiquetas,
  contentHash,
  countWords,
  isValidEntryName,
  matchesSearch,
  noteFileName,
  noteFileText,
  noteFromFile,
  noteLinkHref,
  noteLinkMarkdown,
  normalizarNota,
  notesTenantKey,
  parseFrontMatter,
  parseNoteLink,
  serializeFrontMatter,
  tituloDesdeMensaje,
  uniqueNoteFileName,
  type VozedavNote,
} from "./notes";
import { extractNoteLinks } from "./noteLinks";

const AHORA = "2026-12-17T10:00:00.000Z";

function notaBase(cambios: Partial<VozedavNote> = {}): VozedavNote {
  return normalizarNota(
    {
      id: "n-1",
      title: "Plan",
      content: "cuerpo",
      tags: ["a", "b"],
      color: "blue",
      pinned: true,
      createdAt: "2026-01-05T09:30:00.000Z",
      updatedAt: "2026-01-06T09:30:00.000Z",
      documentId: "doc-1",
      documentIdPersisted: true,
      localRevision: 2,
      syncedRevision: 2,
      ...cambios,
    },
    AHORA,
  )!;
}

describe("content hash", () => {
  it.each([
    ["", "ztntfp"],
    ["abc", "7aigaz"],
  ])("%j hashes to %s", (texto, hash) => expect(contentHash(texto)).toBe(hash));

  it("works on UTF-16 code units, not UTF-8 bytes", () => {
    // FNV-1a over the single unit 0xE9.
    const esperado = (Math.imul(0x811c9dc5 ^ 0xe9, 0x01000193) >>> 0).toString(36);
    expect(contentHash("é")).toBe(esperado);
    expect(contentHash("é")).not.toBe(contentHash("\u00c3\u00a9"));
    expect(contentHash("a\nb")).not.toBe(contentHash("a\r\nb"));
  });
});

describe("file names", () => {
  it.each([
    ["  Ñandú & Co.  ", "nandu-co.md"],
    ["Reunión: lunes", "reunion-lunes.md"],
    ["¿¡@#!?", "nota.md"],
    ["", "nota.md"],
    ["Informe 2026 — Q4", "informe-2026-q4.md"],
    ["../../etc/passwd", "etc-passwd.md"],
  ])("%j → %s", (titulo, nombre) => expect(noteFileName(titulo)).toBe(nombre));

  it("numbers a taken name from 2 on", () => {
    expect(uniqueNoteFileName("Nota", [])).toBe("nota.md");
    expect(uniqueNoteFileName("%%", ["nota.md", "nota-2.md"])).toBe("nota-3.md");
    expect(uniqueNoteFileName("Plan", ["plan.md", "plan-3.md"])).toBe("plan-2.md");
  });
});

describe("front matter", () => {
  it.each([
    ["no block", "hola\n---\n", {}, undefined, "hola\n---\n"],
    ["LF block", "---\ntitulo: A\n---\n\ncuerpo", { titulo: "A" }, "titulo: A", "cuerpo"],
    ["CRLF block", "---\r\ntitulo: A\r\n---\r\n\r\ncuerpo", { titulo: "A" }, "titulo: A", "cuerpo"],
    ["block at the very end", "---\ntitulo: A\n---", { titulo: "A" }, "titulo: A", ""],
    [
      "values trimmed, lines without colon or key skipped, last repeat wins",
      "---\n titulo :  A: b \nsin dos puntos\n: nada\ncolor: rose\ncolor: blue\n---\nx",
      { titulo: "A: b", color: "blue" },
      " titulo :  A: b \nsin dos puntos\n: nada\ncolor: rose\ncolor: blue",
      "x",
    ],
    ["not at the very start", " ---\ntitulo: A\n---\n", {}, undefined, " ---\ntitulo: A\n---\n"],
  ])("%s", (_, texto, fm, fuente, cuerpo) => {
    const r = parseFrontMatter(texto);
    expect(r.frontmatter).toEqual(fm);
    expect(r.sourceFrontmatter).toBe(fuente);
    expect(r.body).toBe(cuerpo);
  });

  it("a new page is written with the seven fields in order", () => {
    const texto = noteFileText(notaBase({ tags: [] }));
    expect(texto).toBe(
      "---\ntitulo: Plan\netiquetas: \ncolor: blue\nfijada: true\ncreado: 2026-01-05T09:30:00.000Z\n" +
        "actualizado: 2026-01-06T09:30:00.000Z\nid: doc-1\n---\n\ncuerpo",
    );
  });

  it("rewrites a read block in place, keeping unknown lines, comments and second occurrences", () => {
    const fuente = "estado: activo\n# comentario\ntitulo: Viejo\n  titulo: sangrado\ntitulo: segundo";
    const texto = noteFileText(notaBase({ sourceFrontmatter: fuente, content: "---\nnot a block" }));
    expect(texto).toBe(
      "---\nestado: activo\n# comentario\ntitulo: Plan\n  titulo: sangrado\ntitulo: segundo\n" +
        "etiquetas: a, b\ncolor: blue\nfijada: true\ncreado: 2026-01-05T09:30:00.000Z\n" +
        "actualizado: 2026-01-06T09:30:00.000Z\nid: doc-1\n---\n\n---\nnot a block",
    );
    expect(parseFrontMatter(texto).body).toBe("---\nnot a block");
  });

  it("gives back the same body for any body", () => {
    for (const body of ["", "\n", "\n\nx", "---\n", "a\r\nb", "```\n---\n```"]) {
      expect(parseFrontMatter(serializeFrontMatter({ frontmatter: [["titulo", "x"]], body })).body).toBe(body);
    }
    expect(serializeFrontMatter({ frontmatter: [["a", undefined]], body: "solo" })).toBe("solo");
  });

  it("a line break in a value cannot start a field of its own", () => {
    const texto = noteFileText(notaBase({ title: "a\nid: robado" }));
    expect(parseFrontMatter(texto).frontmatter.id).toBe("doc-1");
  });
});

describe("reading a page from its file", () => {
  it("a file without front matter", () => {
    const n = noteFromFile(undefined, "Solo texto del agente", "Informes/ventas-q4.md", "f-1", "ventas-q4.md", AHORA);
    expect(n).toMatchObject({
      id: "remote:Informes/ventas-q4.md",
      title: "ventas-q4",
      tags: [],
      color: "default",
      pinned: false,
      documentIdPersisted: false,
      remoteFile: "Informes/ventas-q4.md",
      folderId: "f-1",
      localRevision: 0,
      syncedRevision: 0,
      wordCount: 4,
      remoteContentHash: contentHash("Solo texto del agente"),
    });
    expect(n.documentId).not.toBe("");
  });

  it("reads fields by the rules and keeps the record's identity", () => {
    const texto = "---\ntitulo:  \netiquetas: a, , b\ncolor: green\nfijada: True\nid:  doc-9 \n---\n\nx y";
    const previa = notaBase({ id: "n-7", localRevision: 4, syncedRevision: 4 });
    const n = noteFromFile(previa, texto, "p.md", null, "p.md", AHORA);
    expect(n).toMatchObject({
      id: "n-7",
      title: "p",
      tags: ["a", "b"],
      color: "default",
      pinned: false,
      createdAt: previa.createdAt,
      updatedAt: AHORA,
      documentId: "doc-9",
      documentIdPersisted: true,
      localRevision: 4,
      syncedRevision: 4,
      content: "x y",
    });
  });
});

describe("cached records", () => {
  it.each([
    [{ localRevision: 3, syncedRevision: 7 }, 3, 3],
    [{ localRevision: 5 }, 5, 5],
    [{ localRevision: -2, syncedRevision: -1 }, 0, 0],
    [{ localRevision: "4" }, 0, 0],
  ])("revisions %j load as %i / %i", (raw, local, synced) => {
    const n = normalizarNota(raw, AHORA)!;
    expect([n.localRevision, n.syncedRevision]).toEqual([local, synced]);
  });

  it("fills what is missing and never loads a write as running", () => {
    const n = normalizarNota({ color: "green", syncing: true, content: "a b c", tags: ["x", 3] }, AHORA)!;
    expect(n).toMatchObject({ title: "", color: "default", syncing: false, wordCount: 3, tags: ["x"], folderId: null });
    expect(n.id).toMatch(/^n-\d+-[a-z0-9]{4}$/);
    expect(n.documentIdPersisted).toBe(false);
    expect(normalizarNota("x", AHORA)).toBeNull();
  });
});

describe("small rules", () => {
  it.each([
    ["", 0],
    ["   \n ", 0],
    [" **hola**   mundo\n- x ", 4],
  ])("countWords(%j) = %i", (t, n) => expect(countWords(t)).toBe(n));

  it.each([
    ["g1", " ana ", "g1:ana"],
    ["g1", "  ", null],
    [null, "ana", null],
  ])("tenant of %j and %j", (g, u, t) => expect(notesTenantKey(g, u)).toBe(t));

  it("titles from a message", () => {
    expect(tituloDesdeMensaje("## * - Resumen de la reunión\nmás", 45, "Nota desde Kav·")).toBe("Resumen de la reunión");
    expect(tituloDesdeMensaje("###\nalgo", 45, "Nota desde Kav·")).toBe("Nota desde Kav·");
    expect(tituloDesdeMensaje("x".repeat(80), 50, "")).toHaveLength(50);
  });
});

describe("note links", () => {
  it("round-trips ids that need encoding and refuses others", () => {
    expect(parseNoteLink(noteLinkHref("a b/ñ"))).toBe("a b/ñ");
    expect(parseNoteLink("kav-note://%20%20")).toBeNull();
    expect(parseNoteLink("kav-note://%E0%A4%A")).toBeNull();
    expect(parseNoteLink("https://x")).toBeNull();
    expect(noteLinkMarkdown("a]b\\c[", "d")).toBe("[a\\]b\\\\c\\[](kav-note://d)");
  });

  it("finds links in document order, skipping code and images", () => {
    const md = [
      `Ver ${noteLinkMarkdown("Plan [v2]", "doc-1")} y [otro](https://x).`,
      "`[no](kav-note://code)`",
      "```\n[no](kav-note://block)\n```",
      "![img](kav-note://image)",
      `- **${noteLinkMarkdown("Plan", "doc-1")}** ${noteLinkMarkdown(" Dos ", "doc 2")}`,
    ].join("\n\n");
    expect(extractNoteLinks(md)).toEqual([
      { documentId: "doc-1", label: "Plan [v2]" },
      { documentId: "doc-1", label: "Plan" },
      { documentId: "doc 2", label: "Dos" },
    ]);
  });
});

describe("search and entry names", () => {
  it.each([
    ["", true],
    ["reunion", true],
    ["LUNES acta", true],
    ["cliente", true],
    ["martes", false],
  ])("query %j", (q, sale) => {
    expect(matchesSearch({ title: "Acta de la reunión", content: "Lunes por la mañana", tags: ["Cliente"] }, q)).toBe(sale);
  });

  it.each([
    ["Notas", ["notas"], false],
    ["Proyectos", ["notas"], true],
    ["  ", [], false],
    ["..", [], false],
    ["a/b", [], false],
    ["a\tb", [], false],
    ["Árbol", ["arbol"], false],
  ])("%j against %j", (nombre, tomados, valido) => expect(isValidEntryName(nombre, tomados)).toBe(valido));
});

describe("tags", () => {
  it.each([
    ["#idea, Idea, plan", ["idea", "plan"]],
    [" , ##x ,  # y ,", ["x", "y"]],
    ["Ñu, ñu, nu", ["Ñu"]],
    ["línea\nrota, bien", ["bien"]],
    ["#, ,", []],
    ["", []],
  ])("parseTagList(%j) → %j", (texto, esperado) => {
    expect(parseTagList(texto)).toEqual(esperado);
  });

  it("every tag of the pages once, first spelling kept, in Spanish order", () => {
    expect(todasLasEtiquetas([{ tags: ["zeta", "Árbol"] }, { tags: ["arbol", "beta", "Zeta"] }, { tags: [] }])).toEqual(["Árbol", "beta", "zeta"]);
  });
});

describe("web addresses", () => {
  it.each([
    ["https://ejemplo.es/a?b=1", true],
    ["http://localhost:8080", true],
    ["  https://ejemplo.es  ", true],
    ["https://", false],
    ["ftp://ejemplo.es", false],
    ["javascript:alert(1)", false],
    ["kav-note://doc-1", false],
    ["ejemplo.es", false],
  ])("%j → %s", (texto, esperado) => {
    expect(esUrlWeb(texto)).toBe(esperado);
  });
});
