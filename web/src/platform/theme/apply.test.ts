import { afterEach, describe, expect, it } from "vitest";
import { aplicarAcento, aplicarRasgos, aplicarTema, brillo, escalaDeAcento, resolverModo, TONOS_ACENTO } from "./apply";
import { elegirPreset, PRESETS, type PresetTema } from "./presets";

const raiz = () => document.documentElement;
const prop = (n: string) => raiz().style.getPropertyValue(n);

afterEach(() => {
  raiz().removeAttribute("style");
  raiz().className = "";
});

describe("accent scale", () => {
  it.each([
    ["0f0", 500, "51 255 51"],
    ["#00ff00", 50, "240 255 240"],
    ["  #E11D48 ", 600, "221 29 71"],
    // Grey has no saturation; it is raised to 45 before the scale is built.
    ["#808080", 500, "199 107 107"],
  ])("%j shade %i → %s", (color, tono, esperado) => {
    expect(escalaDeAcento(color)![tono]).toBe(esperado);
  });

  it.each(["red", "#12345", "", "#ggg"])("%j cannot be read", (color) => {
    expect(escalaDeAcento(color)).toBeNull();
  });

  it("applies eleven shades, keeps them on unreadable input and removes them on null", () => {
    aplicarAcento("0f0");
    expect(TONOS_ACENTO.map((t) => prop(`--color-rose-${t}`)).every(Boolean)).toBe(true);
    aplicarAcento("#12345");
    expect(prop("--color-rose-500")).toBe("51 255 51");
    aplicarAcento(null);
    expect(TONOS_ACENTO.some((t) => prop(`--color-rose-${t}`))).toBe(false);
  });
});

describe("presets", () => {
  it("every preset offers a variant, the first seven set the same thirty keys", () => {
    const claves = (p: PresetTema) => Object.keys((p.variants.dark ?? p.variants.light)!.colors).sort();
    for (const p of PRESETS.slice(0, 7)) {
      expect(claves(p)).toHaveLength(30);
      expect(claves(p)).toEqual(claves(PRESETS[0]));
      if (p.variants.light) expect(Object.keys(p.variants.light.colors).sort()).toEqual(claves(PRESETS[0]));
    }
    for (const p of PRESETS.slice(7)) expect(claves(p)).toHaveLength(40);
  });

  // Menus, popovers and tooltips lie over text: a see-through one lets that text read through it.
  it("every variant's menus and popovers are opaque", () => {
    const transparentes = PRESETS.flatMap((p) =>
      (["dark", "light"] as const).flatMap((modo) => {
        const c = p.variants[modo]?.colors ?? {};
        return (["popover", "surfacePopover"] as const)
          .filter((k) => c[k] !== undefined && !/^#[0-9a-f]{6}$/i.test(c[k]!))
          .map((k) => `${p.id} ${modo} ${k}: ${c[k]}`);
      }),
    );
    expect(transparentes).toEqual([]);
  });

  it("an unknown or empty id falls back to kav", () => {
    expect(elegirPreset("no-existe").id).toBe("kav");
    expect(elegirPreset(null).id).toBe("kav");
  });

  it("a preset without the asked mode uses the one it has and decides darkness from its background", () => {
    aplicarTema(elegirPreset("fluent-dark"), "light");
    expect(raiz().classList.contains("dark")).toBe(true);
    expect(raiz().classList.contains("light")).toBe(false);
    expect(prop("--background")).toBe("#121214");
  });

  it("retro in light mode is light, bevelled and square", () => {
    const retro = elegirPreset("retro");
    aplicarTema(retro, "light");
    aplicarRasgos(retro);
    expect(raiz().classList.contains("light")).toBe(true);
    expect(raiz().getAttribute("data-elevation")).toBe("bevel");
    expect(prop("--radius-scale")).toBe("0");
    expect(prop("--border-width")).toBe("2px");
    expect(prop("--ui-font-size")).toBe("15px");
  });

  it("fills the surfaces the variant leaves out and clears what the previous preset set", () => {
    const minimo: PresetTema = { id: "x", name: "x", traits: {}, variants: { light: { colors: { background: "#fafafa", sidebar: "#eeeeee" } } } };
    aplicarTema(elegirPreset("kav"), "dark");
    expect(prop("--surface-pane")).toBe("#20181d");
    aplicarTema(minimo, "light");
    expect(prop("--frame")).toBe("#eeeeee");
    expect(prop("--surface-toolbar")).toBe("#eeeeee");
    expect(prop("--surface-pane")).toBe("#fafafa");
    expect(prop("--canvas-from")).toBe("#fafafa");
    expect(prop("--surface-active-item")).toBe("rgba(0, 0, 0, 0.06)");
    expect(prop("--muted")).toBe("");
    aplicarRasgos(minimo);
    expect(prop("--ui-font-family")).toBe("");
    expect(raiz().getAttribute("data-elevation")).toBe("soft");
  });

  it("a variant without colours leaves the stylesheet defaults", () => {
    aplicarTema(elegirPreset("kav"), "dark");
    aplicarTema({ id: "v", name: "v", traits: {}, variants: { dark: { colors: {} } } }, "dark");
    expect(prop("--background")).toBe("");
  });
});

describe("modes and brightness", () => {
  it.each([
    ["auto", true, "dark"],
    ["auto", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("%s with a dark system %s → %s", (tema, oscuro, modo) => {
    expect(resolverModo(tema, oscuro)).toBe(modo);
  });

  it.each([
    ["#c0c0c0", 192],
    ["#fff", 255],
    ["rgba(0, 0, 0, 0.5)", 0],
    ["hsl(0 0% 50%)", null],
  ])("%s → %s", (c, b) => {
    const r = brillo(c);
    if (b === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(b, 5);
  });
});
