import { describe, expect, it } from "vitest";
import { eleccionDeCara } from "./AvatarWidget";
import { direccionDeMirada } from "./gaze";

describe("what the face shows", () => {
  it.each([
    ["covered eyes win over everything", { tapados: true, reaccion: "celebrar", state: "thinking" }, "ojos-cerrados", null],
    ["a running reaction", { reaccion: "negar", state: "thinking" }, "triste", "negar"],
    ["a reaction ignores the expression override", { reaccion: "guino", expression: "feliz" }, "guino", null],
    ["drowsiness", { somnolencia: "drowsy" }, "relajado", "dormirse"],
    ["waking", { somnolencia: "waking" }, "normal", "despertar"],
    ["the state's row", { state: "thinking" }, "pensativo", "pensar"],
    ["an unknown state reads as idle", { state: "bailando" }, "normal", null],
    ["a known expression replaces the state's, without animation", { state: "thinking", expression: "enamorado" }, "enamorado", null],
    ["an unknown expression is ignored", { state: "happy", expression: "bostezo" }, "feliz", "celebrar"],
  ] as const)("%s", (_caso, o, expresion, animacion) => {
    expect(eleccionDeCara({ tapados: false, reaccion: null, somnolencia: null, ...o } as Parameters<typeof eleccionDeCara>[0])).toEqual({
      expresion,
      animacion,
    });
  });

  it.each([
    [0, 0, [0, 0]],
    [180, -90, [0.5, -0.25]],
    [-1000, 5000, [-1, 1]],
    [-0.1, 0.1, [0, 0]], // no negative zero
    [100, 100, [0.28, 0.28]],
  ])("gaze towards (%f, %f) is %j", (dx, dy, m) => {
    const g = direccionDeMirada(dx, dy);
    expect(g).toEqual(m);
    expect(Object.is(g[0], -0)).toBe(false);
  });
});
