import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { RECETAS, recetasConEscenaSinGateway, type Receta } from "../recipes/recetas";
import { useConfigStore } from "../../../platform/stores/config";
import { instalarPuente, type Manejador } from "../../../test/bridge";
import AsistentePrimerUsoView from "../AsistentePrimerUsoView";
import { avanzar, COLORES, DURACION_MS, nuevaPieza, opacidadEn } from "./confetti";
import {
  alternarTono, caracteresEscritos, construirPasos, enterAvanza, erroresDelFallo, etapaDemo, msDeEscritura,
  recordarConexion,
} from "./stepRules";
import { validar } from "../../../platform/assistantRules";

configure({ asyncUtilTimeout: 10_000 });

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});
beforeEach(async () => {
  await i18n.changeLanguage("es");
  useConfigStore.setState((s) => ({ config: { ...s.config, ui: { ...s.config.ui, locale: "es", theme: "auto", theme_id: null } } }));
});
afterEach(() => vi.useRealTimers());

describe("steps", () => {
  it("takes the first three recipes with a scene and no gateway need, between the tools and the summary", () => {
    const pasos = construirPasos(recetasConEscenaSinGateway());
    expect(pasos.map((p) => p.clave)).toEqual([
      "idioma", "tema", "asistente", "herramientas", "demo-presupuesto", "demo-infografia", "demo-recordatorio", "listo",
    ]);
    const conGateway: Receta = { id: "x", grupo: "verlo", requiere: { gateway: ["jobs_admin"] }, desde: "0.1.7", escena: { resultado: "lista" } };
    expect(recetasConEscenaSinGateway()).not.toContainEqual(conGateway);
    expect(construirPasos([]).map((p) => p.clave)).toEqual(["idioma", "tema", "asistente", "herramientas", "listo"]);
    expect(construirPasos(RECETAS.slice(0, 1))[4].receta?.id).toBe(RECETAS[0].id);
  });

  it("keeps only the first prompt of a service", () => {
    let l = recordarConexion([], { servicio: "gmail", nombre: "Gmail", prompt: "uno" });
    l = recordarConexion(l, { servicio: "slack", nombre: "Slack", prompt: "dos" });
    l = recordarConexion(l, { servicio: "gmail", nombre: "Gmail", prompt: "tres" });
    expect(l.map((c) => `${c.servicio}:${c.prompt}`)).toEqual(["gmail:uno", "slack:dos"]);
  });

  it("lets at most three tones be chosen and any be dropped", () => {
    expect(alternarTono(["a", "b"], "c")).toEqual(["a", "b", "c"]);
    expect(alternarTono(["a", "b", "c"], "d")).toEqual(["a", "b", "c"]);
    expect(alternarTono(["a", "b", "c"], "b")).toEqual(["a", "c"]);
  });

  it.each<[string, string, boolean]>([
    ["an input", "<input />", false],
    ["a text area", "<textarea></textarea>", false],
    ["a select", "<select></select>", false],
    ["a button (it acts itself)", "<button></button>", false],
    ["the page", "<div></div>", true],
  ])("Enter in %s advances: %s", (_, html, avanza) => {
    const caja = document.createElement("div");
    caja.innerHTML = html;
    expect(enterAvanza(caja.firstElementChild)).toBe(avanza);
  });
});

describe("demo timing", () => {
  it.each<[number, number, number]>([
    [10, 0, 0],
    [10, 21, 0],
    [10, 22, 2],
    [10, 66, 6],
    [10, 500, 10],
    [7, 88, 7],
  ])("%i characters after %i ms: %i typed", (largo, ms, escritos) => {
    expect(caracteresEscritos(largo, ms)).toBe(escritos);
  });

  it("works 350 ms after the typing ends and answers 2100 ms after it", () => {
    const fin = msDeEscritura(9);
    expect(fin).toBe(5 * 22);
    expect(etapaDemo(9, fin + 349)).toBe("escribiendo");
    expect(etapaDemo(9, fin + 350)).toBe("trabajando");
    expect(etapaDemo(9, fin + 2099)).toBe("trabajando");
    expect(etapaDemo(9, fin + 2100)).toBe("respondido");
  });
});

describe("identity errors", () => {
  it.each<[string, string, Record<string, string>]>([
    ["the server's fields", 'guardar_identidad: 422 {"campos":{"rol":"demasiado_largo"}}', { rol: "demasiado_largo" }],
    ["text before the object is ignored", 'x {"error":"y","campos":{"nombre":"requerido","tono":"demasiados_valores"}}', { nombre: "requerido", tono: "demasiados_valores" }],
    ["no campos", '{"error":"nope"}', { nombre: "formato_invalido" }],
    ["campos that is a list", '{"campos":["nombre"]}', { nombre: "formato_invalido" }],
    ["unreadable JSON", "{campos: roto", { nombre: "formato_invalido" }],
    ["no object at all", "gateway: timeout", { nombre: "formato_invalido" }],
  ])("%s", (_, mensaje, esperado) => {
    expect(erroresDelFallo(mensaje)).toEqual(esperado);
  });

  const reglas = {
    nombre: { tipo: "texto", requerido: true, max: 40, una_linea: true, al_menos_una_letra: true },
    rol: { tipo: "texto", max: 90, min: 3 },
    tratamiento: { tipo: "enum", valores: ["tu", "usted"] },
    tono: { tipo: "lista_enum", valores: ["cercano", "formal", "directo", "conciso"], max_elementos: 3 },
  };
  it.each<[string, Record<string, unknown>, Record<string, string>]>([
    ["a valid identity", { nombre: "Lía", rol: "Administración", tratamiento: "tu", tono: ["cercano"] }, {}],
    ["a blank required name", { nombre: "   " }, { nombre: "requerido" }],
    ["a name of 41 characters", { nombre: "a".repeat(41) }, { nombre: "demasiado_largo" }],
    ["a name over two lines", { nombre: "Lía\nBot" }, { nombre: "formato_invalido" }],
    ["a name without letters", { nombre: "1234" }, { nombre: "formato_invalido" }],
    ["a comment marker", { nombre: "Lía <!--" }, { nombre: "formato_invalido" }],
    ["a short role", { nombre: "Lía", rol: "ab" }, { rol: "demasiado_corto" }],
    ["an unknown form of address", { nombre: "Lía", tratamiento: "vos" }, { tratamiento: "valor_no_permitido" }],
    ["four tones", { nombre: "Lía", tono: ["cercano", "formal", "directo", "conciso"] }, { tono: "demasiados_valores" }],
    ["a tone that is not a list", { nombre: "Lía", tono: "cercano" }, { tono: "formato_invalido" }],
  ])("%s", (_, valores, esperado) => {
    expect(validar(reglas, valores)).toEqual(esperado);
  });
});

describe("confetti", () => {
  it("starts in the middle half at 35% of the height, with bounded speeds and sizes", () => {
    for (const azar of [() => 0, () => 0.999999, () => 0.5]) {
      const p = nuevaPieza(400, 200, azar);
      expect(p.x).toBeGreaterThanOrEqual(100);
      expect(p.x).toBeLessThanOrEqual(300);
      expect(p.y).toBe(70);
      expect(Math.abs(p.vx)).toBeLessThanOrEqual(4.5);
      expect(-p.vy).toBeGreaterThanOrEqual(3);
      expect(-p.vy).toBeLessThanOrEqual(12);
      expect(p.ancho).toBeGreaterThanOrEqual(5);
      expect(p.ancho).toBeLessThanOrEqual(10);
      expect(p.alto).toBeGreaterThanOrEqual(3);
      expect(p.alto).toBeLessThanOrEqual(6);
      expect(COLORES).toContain(p.color);
    }
  });

  it("falls faster each frame and slows sideways", () => {
    const p = avanzar({ x: 0, y: 0, vx: 4, vy: -5, giro: 0, vGiro: 0.1, ancho: 5, alto: 3, color: "#e11d48" });
    expect(p).toMatchObject({ x: 4, y: -5, giro: 0.1 });
    expect(p.vy).toBeCloseTo(-4.78);
    expect(p.vx).toBeCloseTo(3.96);
  });

  it("fades over the last 40% of its time", () => {
    expect(opacidadEn(0)).toBe(1);
    expect(opacidadEn(DURACION_MS * 0.6)).toBe(1);
    expect(opacidadEn(DURACION_MS * 0.8)).toBeCloseTo(0.5);
    expect(opacidadEn(DURACION_MS)).toBe(0);
  });
});

const REGLAS = {
  nombre: { tipo: "texto", requerido: true, max: 40 },
  rol: { tipo: "texto", max: 90 },
  tratamiento: { tipo: "enum", valores: ["tu", "usted"] },
  tono: { tipo: "lista_enum", valores: ["cercano", "formal", "directo", "conciso"], max_elementos: 3 },
};

function pintar(manejadores: Record<string, Manejador> = {}, pasoInicial?: number) {
  const puente = instalarPuente({
    update_config: (a) => a!.config,
    get_personalizacion: () => ({
      disponible: true,
      datos: { identidad: { nombre: "Kav", rol: "" }, preferencias: {}, reglas: { identidad: REGLAS }, permisos: { puede_editar: true }, logo: null },
    }),
    listar_integraciones: () => ({ disponible: true, datos: { servicios: [], puede_gestionar: true } }),
    ...manejadores,
  });
  const onTerminar = vi.fn();
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <AsistentePrimerUsoView onTerminar={onTerminar} pasoInicial={pasoInicial} />
      </ToastProvider>
    </QueryClientProvider>,
  );
  return { puente, onTerminar };
}

const paso = () => document.querySelector("[data-pantalla=asistente]")!.getAttribute("data-paso");
const boton = (texto: string | RegExp) => screen.getByRole("button", { name: texto });

describe("first-use wizard", () => {
  it("goes forward, back and skips through every step, and ends once without a prompt", async () => {
    const { onTerminar } = pintar();
    expect(screen.getByText("Paso 1 de 8")).toBeTruthy();
    expect(screen.getByRole("heading").textContent).toBe("¿En qué idioma hablamos?");
    expect(screen.queryByRole("button", { name: "Atrás" })).toBeNull();

    fireEvent.click(boton("Continuar · 1/8"));
    expect(paso()).toBe("tema");
    fireEvent.click(boton("Atrás"));
    expect(paso()).toBe("idioma");
    fireEvent.click(boton("Omitir este paso"));
    fireEvent.click(boton("Omitir este paso"));
    expect(paso()).toBe("asistente");
    fireEvent.click(boton("Omitir este paso"));
    expect(paso()).toBe("herramientas");
    expect(screen.getByText("Paso 4 de 8")).toBeTruthy();
    for (const clave of ["demo-presupuesto", "demo-infografia", "demo-recordatorio", "listo"]) {
      fireEvent.click(boton(/^Continuar/));
      await waitFor(() => expect(paso()).toBe(clave));
    }
    expect(screen.getByRole("heading").textContent).toBe("¡Todo listo!");
    expect(screen.queryByRole("button", { name: "Omitir todo" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Atrás" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Omitir este paso" })).toBeNull();
    expect(document.querySelector("[data-resumen=herramientas]")!.textContent).toContain("Ninguna todavía");
    await waitFor(() => expect(document.querySelector("[data-resumen=asistente]")?.textContent).toContain("Kav"));

    fireEvent.click(boton(/^Empezar/));
    fireEvent.click(boton(/^Empezar/));
    expect(onTerminar).toHaveBeenCalledTimes(1);
    expect(onTerminar).toHaveBeenCalledWith(undefined);
  });

  it("ends without a prompt on skip all, and with the recipe's prompt from a demo", async () => {
    const uno = pintar({}, 2);
    fireEvent.click(boton("Omitir todo"));
    expect(uno.onTerminar).toHaveBeenCalledWith(undefined);
    document.body.innerHTML = "";

    const dos = pintar({}, 4);
    expect(screen.getByRole("heading").textContent).toBe(i18n.t("recetas:presupuesto.titular"));
    fireEvent.click(boton("Probar este ejemplo"));
    const prompt = dos.onTerminar.mock.calls[0][0] as string;
    expect(prompt).toContain("Prepara un presupuesto para [cliente]");
    expect(prompt).not.toContain("[[");
  });

  it("types the recipe's request, then shows the agent at work and its answer", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    pintar({}, 4);
    const pide = i18n.t("recetas:presupuesto.pide");
    const burbuja = () => document.querySelector("[data-burbuja-usuario]")!.textContent;
    expect(burbuja()).toBe("");
    act(() => vi.advanceTimersByTime(22 * 3));
    expect(burbuja()).toBe(pide.slice(0, 6));
    act(() => vi.advanceTimersByTime(msDeEscritura(pide.length) + 400));
    expect(burbuja()).toBe(pide);
    expect(document.querySelector("[data-demo]")!.getAttribute("data-etapa")).toBe("trabajando");
    expect(screen.getByText(i18n.t("recetas:presupuesto.hace"))).toBeTruthy();
    act(() => vi.advanceTimersByTime(2100));
    expect(screen.getByText("Hecho, aquí lo tienes. ¿Quieres que cambie algo?")).toBeTruthy();
  });

  it("shows the whole request and the answer at once when the person prefers reduced motion", async () => {
    const antes = window.matchMedia;
    window.matchMedia = ((q: string) => ({
      matches: q.includes("reduce"), media: q, addEventListener: () => {}, removeEventListener: () => {},
    })) as unknown as typeof window.matchMedia;
    try {
      pintar({}, 4);
      expect(document.querySelector("[data-burbuja-usuario]")!.textContent).toBe(i18n.t("recetas:presupuesto.pide"));
      expect(document.querySelector("[data-demo]")!.getAttribute("data-etapa")).toBe("respondido");
      expect(screen.getByText("Hecho, aquí lo tienes. ¿Quieres que cambie algo?")).toBeTruthy();
    } finally {
      window.matchMedia = antes;
    }
  });

  it("changes the language and the look through the configuration", async () => {
    const { puente } = pintar();
    fireEvent.click(document.querySelector("[data-idioma=en]")!);
    await screen.findByText("Which language shall we speak?");
    expect(puente.de("update_config").at(-1)!.args).toMatchObject({ config: { ui: { locale: "en" } } });

    fireEvent.click(boton(/^Continue/));
    fireEvent.click(document.querySelector("[data-modo=dark]")!);
    fireEvent.click(document.querySelector("[data-preset=retro]")!);
    await waitFor(() => expect(puente.de("update_config").at(-1)!.args).toMatchObject({ config: { ui: { theme_id: "retro" } } }));
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
    expect(document.querySelector("[data-preset=retro]")!.getAttribute("aria-checked")).toBe("true");
  });

  it("does not save an untouched identity, and Enter in a field does not advance", async () => {
    const { puente } = pintar({ guardar_identidad: (a) => a!.identidad }, 2);
    const rol = (await screen.findByPlaceholderText("Por ejemplo: Asistente de administración.")) as HTMLInputElement;
    fireEvent.keyDown(rol, { key: "Enter" });
    expect(paso()).toBe("asistente");
    fireEvent.click(boton(/^Continuar/));
    await waitFor(() => expect(paso()).toBe("herramientas"));
    expect(puente.de("guardar_identidad")).toHaveLength(0);
  });

  it("stays on the assistant step with local errors, then with the server's, and goes on once saved", async () => {
    let fallar = true;
    const { puente } = pintar(
      {
        guardar_identidad: (a) => {
          if (fallar) throw 'guardar_identidad: 422 {"campos":{"rol":"formato_invalido"}}';
          return a!.identidad;
        },
      },
      2,
    );
    const nombre = (await screen.findByDisplayValue("Kav")) as HTMLInputElement;
    fireEvent.change(nombre, { target: { value: " " } });
    expect(document.querySelector("[data-error-campo]")).toBeNull();
    fireEvent.click(boton(/^Continuar/));
    await screen.findByText("Hace falta rellenar esto.");
    expect(paso()).toBe("asistente");
    expect(puente.de("guardar_identidad")).toHaveLength(0);

    fireEvent.change(nombre, { target: { value: "Lía" } });
    fireEvent.change(screen.getByPlaceholderText("Por ejemplo: Asistente de administración."), { target: { value: "Oficina" } });
    fireEvent.click(boton(/^Continuar/));
    await waitFor(() => expect(puente.de("guardar_identidad")).toHaveLength(1));
    await waitFor(() => expect(document.querySelector("[data-error-campo=rol]")?.textContent).toBe("Ese formato no vale aquí."));
    expect(paso()).toBe("asistente");

    // The server's verdict stands until the field is edited again.
    fallar = false;
    fireEvent.click(boton(/^Continuar/));
    await waitFor(() => expect(screen.getByRole("button", { name: /^Continuar/ })).toHaveProperty("disabled", false));
    expect(paso()).toBe("asistente");
    expect(puente.de("guardar_identidad")).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText("Por ejemplo: Asistente de administración."), { target: { value: "Oficina central" } });
    expect(document.querySelector("[data-error-campo]")).toBeNull();
    fireEvent.click(boton(/^Continuar/));
    await waitFor(() => expect(paso()).toBe("herramientas"));
    expect(puente.de("guardar_identidad").at(-1)!.args).toEqual({ identidad: { nombre: "Lía", rol: "Oficina central" } });
  });

  it("disables further tones once three are chosen", async () => {
    pintar({}, 2);
    await screen.findByDisplayValue("Kav");
    for (const t of ["cercano", "formal", "directo"]) fireEvent.click(document.querySelector(`[data-tono=${t}]`)!);
    expect((document.querySelector("[data-tono=conciso]") as HTMLButtonElement).disabled).toBe(true);
    expect((document.querySelector("[data-tono=formal]") as HTMLButtonElement).disabled).toBe(false);
  });

  it("only tells the assistant is set later when there is no personalisation service", async () => {
    pintar({ get_personalizacion: () => ({ disponible: false, datos: null }) }, 2);
    await screen.findByText("Esto se configura más tarde en Ajustes → Personalización.");
    fireEvent.click(boton(/^Continuar/));
    await waitFor(() => expect(paso()).toBe("herramientas"));
  });
});
