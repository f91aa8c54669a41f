import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import i18n, { SUPPORTED_LANGUAGES, cargarTextos } from "../../../platform/i18n";
import { EVENTOS_PAGINA, type DetalleComponerPrompt } from "../../../platform/pageEvents";
import { diferido, instalarPuente } from "../../../test/bridge";
import BibliotecaRecetas, { recetasDeBiblioteca } from "./BibliotecaRecetas";
import { contextoDe, hayNovedad, normalizarSkills } from "./skillCatalog";
import { RECETAS, recetasConEscenaDisponibles, type Receta } from "./recetas";

configure({ asyncUtilTimeout: 10_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});

describe("skills normalisation", () => {
  it.each<[string, unknown, unknown[]]>([
    ["a list of texts, blanks dropped", ["kav-infografia", "  ", "resumen"], [
      { id: "kav-infografia", name: "kav-infografia" }, { id: "resumen", name: "resumen" }]],
    ["objects: name from label first, id from id first, trimmed", [{ id: " a ", label: " Primera ", name: "n", summary: "s", active: false }], [
      { id: "a", name: "Primera", description: "s", enabled: false }]],
    ["an object without texts takes the list fallback", [{ enabled: true, name: "   " }, 7, null], [
      { id: "skill-0", name: "skill-0", enabled: true }]],
    ["enabled wins over active, a non-boolean is passed over", [{ slug: "x", enabled: "yes", active: true, is_enabled: false }], [
      { id: "x", name: "x", enabled: true }]],
    ["the first list member in order", { items: [{ key: "k" }], skills: [{ title: "T" }] }, [
      { id: "skills-0", name: "T" }]],
    ["a list under data keeps its key in the fallback", { data: [{ description: "d" }] }, [
      { id: "data-0", name: "data-0", description: "d" }]],
    ["a map of objects: the key is the fallback", { web: { desc: "busca" }, pdf: { name: "PDF", is_enabled: true } }, [
      { id: "web", name: "web", description: "busca" }, { id: "PDF", name: "PDF", enabled: true }]],
    ["a map with a non-object member gives none", { web: {}, total: 2 }, []],
    ["anything else gives none", "skills", []],
    ["null gives none", null, []],
    ["an empty object gives none", {}, []],
  ])("%s", (_, respuesta, esperado) => {
    expect(normalizarSkills(respuesta)).toEqual(esperado);
  });
});

describe("availability", () => {
  const ids = (rs: Receta[]) => rs.map((r) => r.id);
  it("hides a recipe only when what it needs is known to be missing", () => {
    const sinInfografia = contextoDe([{ id: "resumen", name: "Resumen" }], { features: { jobs_admin: true } });
    expect(ids(recetasConEscenaDisponibles(sinInfografia))).not.toContain("infografia");
    // Still loading, or a failed read: shown.
    expect(ids(recetasConEscenaDisponibles(contextoDe(undefined, undefined)))).toContain("infografia");
    // Known by id even when the server labels it.
    expect(ids(recetasConEscenaDisponibles(contextoDe([{ id: "kav-infografia", name: "Infografías" }], undefined)))).toContain("infografia");

    const t = (k: string) => String(i18n.t(k, { ns: "recetas", defaultValue: "" }));
    const todas = (ctx: ReturnType<typeof contextoDe>) => recetasDeBiblioteca(ctx, "", t).flatMap((g) => ids(g.recetas));
    expect(todas(contextoDe(undefined, { features: { jobs_admin: false } }))).not.toContain("tarea-programada");
    expect(todas(contextoDe(undefined, { features: {} }))).toContain("tarea-programada");
    expect(todas(contextoDe(undefined, { version: "1" }))).toContain("tarea-programada");
    expect(todas(contextoDe(undefined, undefined))).toHaveLength(16);
  });

  it("tells a novelty only against a version seen before", () => {
    const conEscena = RECETAS.filter((r) => r.escena);
    expect(hayNovedad(conEscena, "")).toBe(false);
    expect(hayNovedad(conEscena, null)).toBe(false);
    expect(hayNovedad(conEscena, "0.1.6")).toBe(true);
    expect(hayNovedad(conEscena, "0.1.7-beta.3")).toBe(true);
    expect(hayNovedad(conEscena, "0.1.7")).toBe(false);
    expect(hayNovedad([], "0.0.1")).toBe(false);
  });

  it("has every recipe's texts in every language", async () => {
    for (const lang of SUPPORTED_LANGUAGES) {
      await cargarTextos(lang);
      for (const r of RECETAS)
        for (const k of ["titular", "pide", "hace", "prompt"]) {
          const texto = i18n.getResource(lang, "recetas", `${r.id}.${k}`);
          expect(typeof texto === "string" && texto.trim() !== "", `${lang} ${r.id}.${k}`).toBe(true);
        }
    }
  });
});

describe("recipe library", () => {
  afterEach(() => i18n.changeLanguage("es"));

  const montar = (onClose = () => {}) =>
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <BibliotecaRecetas open onClose={onClose} />
      </QueryClientProvider>,
    );
  const filas = () => [...document.querySelectorAll("[data-receta-biblioteca]")].map((e) => e.getAttribute("data-receta-biblioteca"));

  it("shows every recipe while the skills load, then hides what the agent cannot do", async () => {
    const skills = diferido<unknown>();
    instalarPuente({
      list_skills: () => skills.promesa,
      gateway_capabilities: () => ({ features: { jobs_admin: false } }),
    });
    montar();
    expect(screen.getByRole("dialog", { name: "Qué le puedes pedir" })).toBeTruthy();
    expect(filas()).toContain("infografia");
    await waitFor(() => expect(filas()).not.toContain("tarea-programada"));
    skills.resolver({ skills: [{ id: "resumen" }] });
    await waitFor(() => expect(filas()).not.toContain("infografia"));
    expect(filas()).toHaveLength(14);
    // Groups in display order, with their counts.
    const grupos = [...document.querySelectorAll("[data-grupo]")].map((e) => e.getAttribute("data-grupo"));
    expect(grupos).toEqual(["documentos", "cuentas", "comunicacion", "informacion", "organizacion"]);
    expect(document.querySelector('[data-grupo="cuentas"] h3')?.textContent).toBe("Cuadrar números 4");
  });

  it("a failed read of the skills or the capabilities hides nothing", async () => {
    const puente = instalarPuente({
      list_skills: () => Promise.reject({ kind: "gateway_response", message: "gateway returned 500: boom" }),
      gateway_capabilities: () => Promise.reject({ kind: "timeout", message: "timed out" }),
    });
    montar();
    await waitFor(() => expect(puente.de("list_skills").length).toBeGreaterThan(0));
    await waitFor(() => expect(puente.de("gateway_capabilities").length).toBeGreaterThan(0));
    expect(filas()).toHaveLength(16);
  });

  it("searches headline, request, hook and group text, and says when nothing matches", async () => {
    instalarPuente({ list_skills: () => [], gateway_capabilities: () => ({ features: {} }) });
    montar();
    const caja = screen.getByRole("searchbox", { name: "Buscar…" });
    const casos: [string, string[]][] = [
      ["  PDF ESTÁ escaneado ", ["pdf-escaneado"]], // request text, case and spaces ignored
      ["cuadrar números", ["factura-datos", "consolidar-excel", "csv-banco", "rellenar-plantilla"]], // group text
      ["sin abrir ningún programa", ["presupuesto"]], // hook
      ["varios pdf en uno", ["unir-pdf"]], // headline
    ];
    for (const [q, esperado] of casos) {
      fireEvent.change(caja, { target: { value: q } });
      await waitFor(() => expect(filas()).toEqual(esperado));
    }
    fireEvent.change(caja, { target: { value: "  zzz " } });
    expect(await screen.findByText("Nada coincide con «zzz»")).toBeTruthy();
    fireEvent.change(caja, { target: { value: "" } });
    await waitFor(() => expect(filas()).toHaveLength(15)); // infografia needs a skill this agent lacks
  });

  it("choosing a recipe closes the panel and writes its prompt with the first gap selected", async () => {
    instalarPuente({ list_skills: () => ["kav-infografia"], gateway_capabilities: () => ({ features: {} }) });
    const recibidos: DetalleComponerPrompt[] = [];
    const oir = (e: Event) => recibidos.push((e as CustomEvent<DetalleComponerPrompt>).detail);
    window.addEventListener(EVENTOS_PAGINA.componerPrompt, oir);
    let cerrado = 0;
    montar(() => cerrado++);
    fireEvent.click(document.querySelector('[data-receta-biblioteca="presupuesto"]')!);
    window.removeEventListener(EVENTOS_PAGINA.componerPrompt, oir);
    expect(cerrado).toBe(1);
    const texto = "Prepara un presupuesto para [cliente] con estas partidas: [partidas]. Pásalo a PDF y envíaselo a [correo].";
    expect(recibidos).toEqual([{ text: texto, seleccion: { inicio: 28, fin: 37 }, enEstaConversacion: true }]);
    expect(texto.slice(28, 37)).toBe("[cliente]");
  });

  it("shows the chosen language's texts and a blank space for recipes without an icon", async () => {
    await cargarTextos("eu");
    await i18n.changeLanguage("eu");
    instalarPuente({ list_skills: () => [], gateway_capabilities: () => ({}) });
    montar();
    expect(screen.getByRole("dialog", { name: "Zer eska diezaiokezun" })).toBeTruthy();
    const fila = document.querySelector('[data-receta-biblioteca="unir-pdf"]')!;
    expect(fila.textContent).toContain("Hainbat PDF bakar batean");
    expect(fila.querySelector("svg.size-5")).toBeNull();
    expect(document.querySelector('[data-receta-biblioteca="presupuesto"] svg.size-5')).not.toBeNull();
  });
});
