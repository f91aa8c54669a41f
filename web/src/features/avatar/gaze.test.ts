import { describe, expect, it } from "vitest";
import { direccionDeMirada, miradaVisible } from "./gaze";
import type { Mirada } from "./face";

describe("the gaze a face shows", () => {
  it("keeps the gaze shown (the same value) for a move under a screen pixel, takes a larger one", () => {
    const mostrada: Mirada = [0.5, 0.2];
    // A 64-pixel face moves its eyes 6.4 px across the whole horizontal range: 0.1 is 0.64 px.
    expect(miradaVisible(mostrada, [0.6, 0.2], 64)).toBe(mostrada);
    expect(miradaVisible(mostrada, [0.7, 0.2], 64)).toEqual([0.7, 0.2]);
    // The same move is more than a pixel on a larger face.
    expect(miradaVisible(mostrada, [0.6, 0.2], 200)).toEqual([0.6, 0.2]);
  });

  it("follows a caret moving a fraction of a pixel at every key: the steps add up", () => {
    let mostrada: Mirada | null = null;
    const vistas: Mirada[] = [];
    // A field 600 px wide, 70 characters across it: each key moves the target 8.6 px.
    for (let n = 0; n <= 70; n++) {
      const nueva = direccionDeMirada(-300 + (600 * n) / 70, 40);
      const antes: Mirada | null = mostrada;
      mostrada = miradaVisible(mostrada, nueva, 64);
      if (mostrada !== antes) vistas.push(mostrada!);
    }
    // The eyes end where the caret is, within a pixel, in a few steps instead of one per key.
    expect(Math.abs(mostrada![0] - direccionDeMirada(300, 40)[0]) * 6.4).toBeLessThan(1);
    expect(vistas.length).toBeGreaterThan(3);
    expect(vistas.length).toBeLessThan(20);
  });

  it("letting go and the first look are taken at once", () => {
    expect(miradaVisible([0.1, 0], null, 64)).toBeNull();
    expect(miradaVisible(null, [0.1, 0], 64)).toEqual([0.1, 0]);
  });
});
