import { describe, expect, it } from "vitest";
import { agruparSesiones, contarEtiquetas, filtrarSesiones, ofrecerFiltroDeDueno } from "./grouping";
import { segmentosDeFragmento } from "./snippets";
import { esTituloGenerico, tituloVisible } from "./titles";
import type { SessionSummary } from "../../conversations";

describe("titles", () => {
  it.each([
    ["", true],
    ["   ", true],
    ["Default", true],
    ["untitled", true],
    ["New Chat", true],
    ["Nueva conversación", true],
    ["nuevo chat", true],
    ["Nueva sesión", true],
    ["SESSION_abc", true],
    ["api_123", true],
    ["S-42", true],
    ["Presupuesto de obra", false],
    ["Sesión de fotos", false],
  ])("%j generic: %s", (t, generico) => expect(esTituloGenerico(t, "s-42")).toBe(generico));

  it("a generic title shows as a new chat and any other as written", () => {
    expect(tituloVisible({ id: "x", title: null })).toBe("Nuevo chat");
    expect(tituloVisible({ id: "x", title: "  Plan  " })).toBe("  Plan  ");
  });
});

describe("search snippets", () => {
  it.each([
    ["antes >>>uno<<< medio >>>dos<<< fin", [["antes ", false], ["uno", true], [" medio ", false], ["dos", true], [" fin", false]]],
    ["  muchos \n\n espacios >>>x<<<", [["muchos espacios ", false], ["x", true]]],
    ["abre >>>sin cierre", [["abre sin cierre", false]]],
    ["sobra<<< aquí", [["sobra aquí", false]]],
    [">>>a<<<>>>b<<<", [["ab", true]]],
    ["", []],
  ])("%j", (entrada, esperado) => {
    expect(segmentosDeFragmento(entrada).map((s) => [s.texto, s.resaltado])).toEqual(esperado);
  });
});

describe("filtering and grouping", () => {
  const ahora = new Date(2025, 5, 15, 10);
  const hoy = new Date(2025, 5, 15, 9).toISOString();
  const lista: SessionSummary[] = [
    { id: "a", title: "Alfa", updated_at: hoy, iniciada_por_usuario: "ana" },
    { id: "b", title: "Beta", updated_at: new Date(2025, 5, 15, 8).toISOString(), iniciada_por_usuario: "luis" },
    { id: "c", title: "Gamma", updated_at: "1", preview: "hablamos de facturas" },
    { id: "d", title: "Delta", updated_at: hoy },
  ];
  const base = {
    usuario: "ana",
    soloMias: false,
    texto: "",
    tituloDe: (s: SessionSummary) => s.title ?? "",
    archivedSessionIds: [] as string[],
    pinnedSessionIds: [] as string[],
    sessionTags: {} as Record<string, string[]>,
    isShowingArchived: false,
    selectedFilterTag: null as string | null,
  };
  const ids = (l: SessionSummary[]) => l.map((s) => s.id);

  it("applies owner, archive, tag and text filters in turn", () => {
    expect(ids(filtrarSesiones(lista, { ...base, soloMias: true }))).toEqual(["a", "c", "d"]);
    expect(ids(filtrarSesiones(lista, { ...base, archivedSessionIds: ["d"] }))).toEqual(["a", "b", "c"]);
    expect(ids(filtrarSesiones(lista, { ...base, archivedSessionIds: ["d"], isShowingArchived: true }))).toEqual(["d"]);
    expect(ids(filtrarSesiones(lista, { ...base, sessionTags: { b: ["t1"] }, selectedFilterTag: "t1" }))).toEqual(["b"]);
    expect(ids(filtrarSesiones(lista, { ...base, texto: "  FACTURAS " }))).toEqual(["c"]);
  });

  it("the owner toggle hides nothing when nobody else started a session", () => {
    const mias = lista.filter((s) => s.iniciada_por_usuario !== "luis");
    expect(ofrecerFiltroDeDueno(mias, "ana")).toBe(false);
    expect(ids(filtrarSesiones(mias, { ...base, soloMias: true }))).toEqual(ids(mias));
  });

  it("a pinned and archived session shows only in the archive view, in its pinned group", () => {
    const marcas = { ...base, archivedSessionIds: ["b"], pinnedSessionIds: ["b", "a"] };
    const activas = agruparSesiones(filtrarSesiones(lista, marcas), marcas.pinnedSessionIds, ahora);
    expect(activas.map((g) => [g.key, ids(g.sesiones)])).toEqual([
      ["pinned", ["a"]],
      ["today", ["d"]],
      ["older", ["c"]],
    ]);
    const archivo = agruparSesiones(filtrarSesiones(lista, { ...marcas, isShowingArchived: true }), marcas.pinnedSessionIds, ahora);
    expect(archivo.map((g) => [g.key, ids(g.sesiones)])).toEqual([["pinned", ["b"]]]);
  });

  it("age groups are sorted newest first and empty ones are left out", () => {
    const g = agruparSesiones(lista, [], ahora);
    expect(g.map((x) => x.key)).toEqual(["today", "older"]);
    expect(ids(g[0].sesiones)).toEqual(["a", "d", "b"]);
  });

  it("tag counts follow the archive view; the badge counts every archived session", () => {
    const m = { archivedSessionIds: ["a"], sessionTags: { a: ["t1"], b: ["t1", "t2"], z: ["t1"] }, isShowingArchived: false };
    expect(contarEtiquetas(lista, ["t1", "t2", "t3"], m)).toEqual({ porEtiqueta: { t1: 1, t2: 1, t3: 0 }, archivadas: 1 });
    expect(contarEtiquetas(lista, ["t1"], { ...m, isShowingArchived: true }).porEtiqueta).toEqual({ t1: 1 });
  });
});
