import { afterEach, describe, expect, it } from "vitest";
import { normalizarNota, type VozedavNote } from "./notes";
import { TransferenciaFalsa as Transferencia } from "./fakeDataTransfer";
import { empezarArrastre, fechaCorta, notaSoltada, noteExcerpt, paginasDeVista, puedeMoverA, terminarArrastre, TIPO_ARRASTRE_NOTA } from "./notesView";

const nota = (id: string, cambios: Partial<VozedavNote> = {}): VozedavNote => ({
  ...normalizarNota({ id, title: id, content: "", updatedAt: "2026-03-01T10:00:00.000Z" }, "2026-03-01T10:00:00.000Z")!,
  ...cambios,
});

describe("noteExcerpt", () => {
  it.each([
    ["headings, quotes and list marks at line starts go", "# Plan\n\n> cita\n- uno\n* dos", "Plan cita uno dos"],
    ["emphasis, code and strike marks go, the words stay", "**negrita** _cursiva_ `código` ~~fuera~~", "negrita cursiva código fuera"],
    ["links and images keep their text", "Ver [la guía](https://x.es/g) y ![el mapa](m.png)", "Ver la guía y el mapa"],
    ["HTML tags go", "<u>subrayado</u> y <br/>salto", "subrayado y salto"],
    ["white space collapses", "  uno\n\n\n   dos\t\ttres  ", "uno dos tres"],
    ["a blank page gives nothing", "\n\n# \n", ""],
    ["task boxes go, ticked or not, in any list", "- [ ] llamar\n* [x] hecho\n  - [X] anidada\n1. [ ] numerada\n> - [ ] citada", "llamar hecho anidada 1. numerada citada"],
    ["brackets that are no task box stay", "Precio [x] unidades y [ ] hueco\n-[ ] pegado", "Precio [x] unidades y [ ] hueco [ ] pegado"],
  ])("%s", (_, texto, esperado) => {
    expect(noteExcerpt(texto)).toBe(esperado);
  });

  it("is cut to 180 characters without splitting a character made of two code units", () => {
    const largo = "😀".repeat(300);
    expect(Array.from(noteExcerpt(largo))).toHaveLength(180);
    expect(noteExcerpt(largo).endsWith("\ud83d")).toBe(false);
  });

  it("reads only the first 1,200 characters of the page", () => {
    const marcas = "-\n".repeat(600);
    expect(noteExcerpt(marcas + "texto")).toBe("");
    expect(noteExcerpt(marcas.slice(10) + "texto")).toBe("texto");
  });
});

describe("pages of a view", () => {
  const notas = [
    nota("vieja", { updatedAt: "2026-01-01T00:00:00.000Z", folderId: "f1", tags: ["Cliente"] }),
    nota("nueva", { updatedAt: "2026-05-01T00:00:00.000Z", pinned: true, content: "presupuesto de marzo" }),
    nota("media", { updatedAt: "2026-03-01T00:00:00.000Z", folderId: "f1", pinned: true }),
    nota("rota", { updatedAt: "no es una fecha" }),
  ];
  const ids = (f: Parameters<typeof paginasDeVista>[1]) => paginasDeVista(notas, f).map((n) => n.id);
  const base = { espacio: null, etiqueta: null, busqueda: "" };

  it.each([
    ["home lists every page, newest first, an unreadable date last", { ...base, vista: "home" as const }, ["nueva", "media", "vieja", "rota"]],
    ["recent lists every page too", { ...base, vista: "recent" as const }, ["nueva", "media", "vieja", "rota"]],
    ["pinned keeps the pinned ones", { ...base, vista: "pinned" as const }, ["nueva", "media"]],
    ["a space keeps its own pages", { ...base, vista: "space" as const, espacio: "f1" }, ["media", "vieja"]],
    ["the space view without a space is the pages with none", { ...base, vista: "space" as const }, ["nueva", "rota"]],
    ["the tag filter compares without case", { ...base, vista: "home" as const, etiqueta: "cliente" }, ["vieja"]],
    ["the search reads the content, without accents", { ...base, vista: "pinned" as const, busqueda: "PRESUPUÉSTO" }, ["nueva"]],
  ])("%s", (_, filtro, esperado) => {
    expect(ids(filtro)).toEqual(esperado);
  });
});

describe("short date of a card", () => {
  it.each([
    ["es", "2026-03-07T12:00:00.000Z", /^7 mar/],
    ["en", "2026-03-07T12:00:00.000Z", /^Mar 7$/],
    ["eu", "2026-03-07T12:00:00.000Z", /7/],
    ["ca-valencia", "2026-03-07T12:00:00.000Z", /^7 de març/],
    ["es", "ayer", /^$/],
    ["es", "", /^$/],
  ])("%s %j", (idioma, iso, esperado) => {
    expect(fechaCorta(iso, idioma)).toMatch(esperado);
  });
});

const dt = (t: Transferencia) => t.comoDataTransfer();

describe("dragging a page", () => {
  afterEach(terminarArrastre);

  it("carries the id in its own type and as text, as a move", () => {
    const t = new Transferencia();
    empezarArrastre(dt(t), "n-1");
    expect(Object.fromEntries(t.datos)).toEqual({ [TIPO_ARRASTRE_NOTA]: "n-1", "text/plain": "kav-note:n-1" });
    expect(t.effectAllowed).toBe("move");
    expect(notaSoltada(dt(t))).toBe("n-1");
  });

  it("falls back to the text form, then to what this page dragged when the web view hides the data", () => {
    const externa = new Transferencia();
    externa.setData("text/plain", "kav-note:n-7");
    expect(notaSoltada(dt(externa))).toBe("n-7");

    const t = new Transferencia();
    empezarArrastre(dt(t), "n-2");
    t.oculta = true;
    expect(notaSoltada(dt(t))).toBe("n-2");
    terminarArrastre();
    expect(notaSoltada(dt(t))).toBeNull();
  });

  it.each([
    ["plain text", "hola"],
    ["the prefix alone", "kav-note:"],
  ])("text that is not a page (%s) drops nothing", (_, texto) => {
    const t = new Transferencia();
    t.setData("text/plain", texto);
    expect(notaSoltada(dt(t))).toBeNull();
  });

  it.each([
    ["to another space", { folderId: "f1", syncing: false }, "f2", true],
    ["to no space", { folderId: "f1", syncing: false }, null, true],
    ["to its own space", { folderId: "f1", syncing: false }, "f1", false],
    ["already without a space, to none", { folderId: null, syncing: false }, null, false],
    ["while it is being written", { folderId: "f1", syncing: true }, "f2", false],
    ["a page that is gone", undefined, "f2", false],
  ])("moving a page %s: %s", (_, n, espacio, esperado) => {
    expect(puedeMoverA(n, espacio)).toBe(esperado);
  });
});
