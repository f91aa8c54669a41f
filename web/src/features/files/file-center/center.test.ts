import { describe, expect, it } from "vitest";
import { contar, contarEtiquetas, filtrar, itemDe, notaDeRetencion, type ItemCentro } from "./center";

const items: ItemCentro[] = [
  "/opt/data/work/outputs/informe.pdf",
  "/opt/data/work/outputs/presupuesto_marzo.pdf",
  "/opt/data/work/inbox/carta.docx",
  "/opt/data/work/tmp/borrador.txt",
  "grafico.png",
].map((path) => itemDe({ path, name: "", sessionId: "s1" }));

describe("file center items", () => {
  it("classifies, names and counts; a temporary file counts under all only", () => {
    expect(items.map((i) => [i.fileName, i.category, i.virtualPath])).toEqual([
      ["informe.pdf", "outputs", "/opt/data/work/outputs/informe.pdf"],
      ["presupuesto_marzo.pdf", "budgets", "/opt/data/work/outputs/presupuesto_marzo.pdf"],
      ["carta.docx", "inbox", "/opt/data/work/inbox/carta.docx"],
      ["borrador.txt", "tmp", "/opt/data/work/tmp/borrador.txt"],
      ["grafico.png", "outputs", "/opt/data/work/outputs/grafico.png"],
    ]);
    expect(contar(items)).toEqual({ all: 5, outputs: 2, inbox: 1, budgets: 1 });
  });

  it.each([
    ["/opt/data/work/inbox/0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01_Contrato Marzo.pdf", "0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01_Contrato Marzo.pdf", "Contrato Marzo.pdf"],
    ["/opt/data/work/inbox/0F8E2C1A-9B7D-4E3F-A2C5-6D1B9E8F7A01_x.txt", "", "x.txt"],
    // Not an upload's id: names that only look alike are kept whole.
    ["/opt/data/work/outputs/0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01.pdf", "", "0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01.pdf"],
    ["/opt/data/work/inbox/0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01_", "", "0f8e2c1a-9b7d-4e3f-a2c5-6d1b9e8f7a01_"],
    ["/opt/data/work/inbox/2026-03-01_acta.md", "", "2026-03-01_acta.md"],
  ])("an uploaded file %s is listed under its own name", (path, name, visible) => {
    const i = itemDe({ path, name, sessionId: "s" });
    expect(i.fileName).toBe(visible);
    expect(i.originalPath).toBe(path);
  });

  it("keeps a file's own category over the computed one", () => {
    expect(itemDe({ path: "/opt/data/work/outputs/a.pdf", name: "a.pdf", sessionId: "s", category: "inbox" }).category).toBe("inbox");
  });

  const fileTags = { "/opt/data/work/outputs/grafico.png": ["t1"], "/opt/data/work/outputs/informe.pdf": ["t2"], "/opt/data/work/inbox/carta.docx": ["t1", "t2"] };
  it.each([
    [{ pestana: "all", etiqueta: null, busqueda: "" }, 5],
    [{ pestana: "outputs", etiqueta: null, busqueda: "" }, 2],
    [{ pestana: "budgets", etiqueta: null, busqueda: "" }, 1],
    [{ pestana: "all", etiqueta: "t1", busqueda: "" }, 2],
    [{ pestana: "outputs", etiqueta: "t1", busqueda: "" }, 1],
    [{ pestana: "all", etiqueta: null, busqueda: "  PDF " }, 2],
    [{ pestana: "all", etiqueta: null, busqueda: "/inbox/" }, 1],
    [{ pestana: "all", etiqueta: "t2", busqueda: "carta" }, 1],
    [{ pestana: "inbox", etiqueta: null, busqueda: "nada" }, 0],
  ] as const)("filter %j gives %i", (f, n) => {
    expect(filtrar(items, f, fileTags)).toHaveLength(n);
  });

  it("a file tagged under its virtual path only still matches, and counts once per tag", () => {
    const soloVirtual = { "/opt/data/work/outputs/grafico.png": ["t9"] };
    const relativo = items[4];
    expect(relativo.originalPath).toBe("grafico.png");
    expect(filtrar(items, { pestana: "all", etiqueta: "t9", busqueda: "" }, soloVirtual)).toEqual([relativo]);
    expect(contarEtiquetas(items, fileTags)).toEqual({ t1: 2, t2: 2 });
  });
});

describe("retention note", () => {
  const politica = { version: 1, enabled: true, days: 30, scope: "", mode: "", session_file_cleanup: true, ownership_registration: true };
  it.each([
    [{ pendiente: true, error: false, politica: undefined }, { clave: "retencion.comprobando" }],
    [{ pendiente: false, error: true, politica: undefined }, { clave: "retencion.noVerificada" }],
    [{ pendiente: false, error: false, politica }, { clave: "retencion.avisoAutomatico", days: 30 }],
    [{ pendiente: false, error: false, politica: { ...politica, enabled: false } }, { clave: "retencion.pendienteActivacion" }],
    [{ pendiente: false, error: false, politica: null }, { clave: "retencion.sinServicio" }],
  ])("%j", (estado, nota) => {
    expect(notaDeRetencion(estado)).toEqual(nota);
  });
});
