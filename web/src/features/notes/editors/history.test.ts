import { describe, expect, it } from "vitest";
import { crearHistorial, type OrigenCambio } from "./history";

// A session against the history: edits (text, editor, time) and undo/redo steps, checking the
// text each step lands on.
type Paso = { ed: string; de: OrigenCambio; en: number } | { deshacer: string | null } | { rehacer: string | null };

function jugar(pasos: Paso[]) {
  let t = 0;
  const h = crearHistorial(() => t);
  let texto = "";
  for (const p of pasos) {
    if ("ed" in p) {
      t = p.en;
      h.registrar(texto, p.de);
      texto = p.ed;
    } else if ("deshacer" in p) {
      const r = h.deshacer(texto);
      expect(r).toBe(p.deshacer);
      if (r !== null) texto = r;
    } else {
      const r = h.rehacer(texto);
      expect(r).toBe(p.rehacer);
      if (r !== null) texto = r;
    }
  }
  return { h, texto };
}

describe("shared undo history of the two editors", () => {
  it.each<[string, Paso[]]>([
    [
      "a quick burst in one editor is one step",
      [{ ed: "a", de: "crudo", en: 0 }, { ed: "ab", de: "crudo", en: 100 }, { ed: "abc", de: "crudo", en: 550 }, { deshacer: "" }, { deshacer: null }],
    ],
    [
      "a pause of more than 500 ms starts a new step (exactly 500 does not)",
      [
        { ed: "a", de: "visual", en: 0 },
        { ed: "ab", de: "visual", en: 500 },
        { ed: "abc", de: "visual", en: 1001 },
        { deshacer: "ab" },
        { deshacer: "" },
      ],
    ],
    [
      "switching editors starts a new step even within the pause",
      [{ ed: "a", de: "visual", en: 0 }, { ed: "ab", de: "crudo", en: 10 }, { ed: "abc", de: "visual", en: 20 }, { deshacer: "ab" }, { deshacer: "a" }, { deshacer: "" }],
    ],
    [
      "redo walks forward again, and a new edit drops what could be redone",
      [
        { ed: "a", de: "crudo", en: 0 },
        { ed: "ab", de: "visual", en: 10 },
        { deshacer: "a" },
        { deshacer: "" },
        { rehacer: "a" },
        { rehacer: "ab" },
        { rehacer: null },
        { deshacer: "a" },
        { ed: "ax", de: "crudo", en: 20 },
        { rehacer: null },
        { deshacer: "a" },
      ],
    ],
    [
      "the first edit after an undo is its own step, even from the same editor at once",
      [{ ed: "a", de: "crudo", en: 0 }, { ed: "ab", de: "crudo", en: 900 }, { deshacer: "a" }, { ed: "ac", de: "crudo", en: 901 }, { ed: "acd", de: "crudo", en: 902 }, { deshacer: "a" }, { deshacer: "" }],
    ],
  ])("%s", (_, pasos) => {
    jugar(pasos);
  });

  it("keeps the last 100 earlier texts", () => {
    let t = 0;
    const h = crearHistorial(() => t);
    for (let i = 0; i < 130; i++) {
      t += 1000;
      h.registrar(String(i), "crudo");
    }
    let texto = "130";
    const vistos: string[] = [];
    for (let r = h.deshacer(texto); r !== null; r = h.deshacer(texto)) vistos.push((texto = r));
    expect(vistos).toHaveLength(100);
    expect(vistos[0]).toBe("129");
    expect(vistos.at(-1)).toBe("30");
  });

  it("clearing forgets both directions", () => {
    const { h } = jugar([{ ed: "a", de: "crudo", en: 0 }, { ed: "ab", de: "visual", en: 1 }, { deshacer: "a" }]);
    expect([h.puedeDeshacer(), h.puedeRehacer()]).toEqual([true, true]);
    h.limpiar();
    expect([h.puedeDeshacer(), h.puedeRehacer()]).toEqual([false, false]);
    expect(h.deshacer("a")).toBeNull();
  });
});
