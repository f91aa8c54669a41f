import { describe, expect, it } from "vitest";
import { geometriaDisco, perfilDisco } from "./blurredDisc";

// The discs are gradients shaped like the blurred discs; what reaches the screen must
// still be the specified picture: each disc's colour, opacity, place, size and blur. The
// painted picture is compared with the same gradients drawn by CSS in the browser tests.
describe("perfilDisco", () => {
  it("is the blurred edge of a disc", () => {
    // Far inside a large disc: full; at the rim: half (slightly less, the rim curves away);
    // one σ out: about 16 %; far out: nothing.
    expect(perfilDisco(0, 1000, 10)).toBeCloseTo(1, 4);
    expect(perfilDisco(1000, 1000, 10)).toBeCloseTo(0.5, 2);
    expect(perfilDisco(1010, 1000, 10)).toBeCloseTo(0.1587, 2);
    expect(perfilDisco(990, 1000, 10)).toBeCloseTo(0.8413, 2);
    expect(perfilDisco(1100, 1000, 10)).toBeLessThan(1e-6);
    // A small disc under a wide blur: the peak is the disc's share of the Gaussian, 1 - e^(-R²/2σ²).
    expect(perfilDisco(0, 100, 100)).toBeCloseTo(1 - Math.exp(-0.5), 3);
    // Without blur: a hard edge.
    expect([perfilDisco(99, 100, 0), perfilDisco(101, 100, 0)]).toEqual([1, 0]);
  });
});

describe("geometriaDisco", () => {
  it("centres the ellipse on the disc's box and puts its blurred rim on the box's edge", () => {
    // 1000 x 800: the first disc is 700 x 600 at (-200, -200); centre (150, 100), semi-axes 350 and 300.
    const g = geometriaDisco({ ancho: 0.7, alto: 0.75, izquierda: -0.2, arriba: -0.25, blur: 120 }, 1000, 800);
    expect([g.cx, g.cy]).toEqual([150, 100]);
    expect(g.rx / g.ry).toBeCloseTo(350 / 300, 6);
    // Along the x axis the rim (350 px from the centre) is at the profile's rim value.
    const R = Math.sqrt(350 * 300);
    const alfaEn = (px: number) => {
      const p = px / g.rx;
      const i = g.paradas.findIndex((s) => s.pos >= p);
      const a = g.paradas[i - 1];
      const b = g.paradas[i];
      return a.alfa + ((b.alfa - a.alfa) * (p - a.pos)) / (b.pos - a.pos);
    };
    expect(alfaEn(350)).toBeCloseTo(perfilDisco(R, R, 120), 2);
    // Decreasing from the centre to nothing at the end.
    const alfas = g.paradas.map((s) => s.alfa);
    expect([...alfas].sort((a, b) => b - a)).toEqual(alfas);
    expect(alfas.at(-1)).toBe(0);
    expect(g.paradas.map((s) => s.pos)).toEqual(g.paradas.map((_, i) => i / (g.paradas.length - 1)));
  });

  it("places discs given from the right and the bottom", () => {
    const derecha = geometriaDisco({ ancho: 0.55, alto: 0.6, derecha: -0.15, arriba: 0.1, blur: 110 }, 1000, 800);
    expect([derecha.cx, derecha.cy]).toEqual([1000 + 150 - 275, 80 + 240]);
    const abajo = geometriaDisco({ ancho: 0.75, alto: 0.7, izquierda: 0.15, abajo: -0.3, blur: 130 }, 1000, 800);
    expect([abajo.cx, abajo.cy]).toEqual([150 + 375, 800 + 240 - 280]);
  });
});
