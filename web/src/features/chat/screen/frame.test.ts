import { describe, expect, it } from "vitest";
import { anchoAlArrastrar, anchoMostrado, franjaDe, leerAncho, permitidas, sortearTres, SUGERENCIAS } from "./frame";

describe("sessions column width", () => {
  it.each([
    [null, 280],
    ["", 280],
    ["abc", 280],
    ["150", 280],
    ["219", 280],
    ["220", 220],
    ["350", 350],
    ["900", 500],
  ])("stored %j reads as %d", (v, w) => expect(leerAncho(v)).toBe(w));

  it("dragging below 150 closes it; otherwise the width is kept within 220..500", () => {
    expect(anchoAlArrastrar(280, -131)).toEqual({ abierto: false, ancho: 280 });
    expect(anchoAlArrastrar(280, -130)).toEqual({ abierto: true, ancho: 220 });
    expect(anchoAlArrastrar(280, 320)).toEqual({ abierto: true, ancho: 500 });
    expect(anchoAlArrastrar(280, 20)).toEqual({ abierto: true, ancho: 300 });
  });
});

describe("sessions column width in a zoomed page", () => {
  // Pages of a 960 × 600 and a 1100 × 700 window at 1.5×, and windows at 1×.
  it.each([
    [280, 640, 220],
    [500, 640, 220],
    [280, 733, 280],
    [400, 733, 313],
    [280, 960, 280],
    [500, 1280, 500],
    [220, 500, 220],
  ])("chosen %i in a page %i wide is drawn %i wide", (elegido, pagina, mostrado) => {
    expect(anchoMostrado(elegido, pagina)).toBe(mostrado);
  });
});

describe("suggestion cards", () => {
  it.each([
    [5, "noche"],
    [6, "manana"],
    [11, "manana"],
    [12, "tarde"],
    [19, "tarde"],
    [20, "noche"],
  ])("%d h is %s", (h, f) => expect(franjaDe(h)).toBe(f));

  it("the 28 listed cards; each band offers its own and the always-allowed ones", () => {
    expect(SUGERENCIAS).toHaveLength(28);
    expect(permitidas("manana")).toHaveLength(14);
    expect(permitidas("tarde")).toHaveLength(14);
    expect(permitidas("noche")).toHaveLength(12);
    expect(permitidas("noche")).not.toContain("bandejas");
  });

  it("three distinct cards, whatever the random source says", () => {
    for (const r of [0, 0.5, 0.999999]) {
      const tres = sortearTres(permitidas("tarde"), () => r);
      expect(new Set(tres).size).toBe(3);
    }
    let n = 0;
    const secuencia = [0.1, 0.9, 0.4];
    expect(sortearTres(["a", "b", "c", "d"], () => secuencia[n++])).toEqual(["a", "d", "c"]);
    expect(sortearTres(["a"])).toEqual(["a"]);
  });
});
