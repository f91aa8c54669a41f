import { describe, expect, it } from "vitest";
import { ajustarAltura, soloAnadido, type CampoMedible } from "./height";

// A text field as the browser lays it out, sized as a border box with a 1 px border: one row
// (32 px) unless a height is set; lines of 18 px plus 12 px of padding inside the border.
// Every height written is recorded.
function campo(lineas: number) {
  const escritas: string[] = [];
  let altura = "";
  const f = {
    lineas,
    escritas,
    style: {
      get height() {
        return altura;
      },
      set height(v: string) {
        altura = v;
        escritas.push(v);
      },
    },
    get offsetHeight() {
      return altura && altura !== "auto" ? parseFloat(altura) : 32;
    },
    get clientHeight() {
      return this.offsetHeight - 2;
    },
    get scrollHeight() {
      return Math.max(this.clientHeight, f.lineas * 18 + 12);
    },
    /** The text fits inside the border: nothing to scroll. */
    get cabe() {
      return this.scrollHeight <= this.clientHeight;
    },
  };
  return f satisfies CampoMedible;
}

const ajustar = (c: CampoMedible, encoger: boolean) => ajustarAltura(c, encoger, 128, 32);

describe("the field's height follows its text", () => {
  it("typing on one line writes no height at all", () => {
    const c = campo(1);
    for (let i = 0; i < 5; i++) ajustar(c, false);
    expect(c.escritas).toEqual([]);
    expect(c.offsetHeight).toBe(32);
  });

  it("grows with each new line up to 128 px, then stays there without writing again", () => {
    const c = campo(1);
    const alturas = [2, 3, 6, 9, 12].map((n) => {
      c.lineas = n;
      ajustar(c, false);
      return [c.offsetHeight, c.cabe];
    });
    expect(alturas).toEqual([
      [50, true],
      [68, true],
      [122, true],
      [128, false],
      [128, false],
    ]);
    // Growing never measures with the height taken away, nor writes the same height again.
    expect(c.escritas).toEqual(["50px", "68px", "122px", "128px"]);
  });

  it("shrinks when text is taken out, and is back at its natural height with one line", () => {
    const c = campo(4);
    ajustar(c, false);
    expect([c.offsetHeight, c.cabe]).toEqual([86, true]);
    c.lineas = 2;
    ajustar(c, true);
    expect([c.offsetHeight, c.cabe]).toEqual([50, true]);
    c.lineas = 1;
    ajustar(c, true);
    expect(c.style.height).toBe("");
    expect(c.offsetHeight).toBe(32);
  });

  it("a field at its natural height has nothing to shrink and is not measured afresh", () => {
    const c = campo(1);
    ajustar(c, true);
    expect(c.escritas).toEqual([]);
  });
});

describe("what counts as text only added", () => {
  it.each([
    ["", "a", true],
    ["hola", "hola mundo", true],
    ["hola", "Xhola", true],
    ["abc", "abxc", true],
    ["abc", "abc", true],
    ["abc", "ab", false],
    ["abc", "axc", false],
    // A selection of three lines replaced by a longer text of one line.
    ["a\nb\nc", "xxxxxx", false],
    ["uno\ndos", "uno dos y tres", false],
  ])("%j → %j: %s", (antes, despues, esperado) => {
    expect(soloAnadido(antes, despues)).toBe(esperado);
  });
});
