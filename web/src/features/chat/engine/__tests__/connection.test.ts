import { describe, expect, it } from "vitest";
import { evaluarAlcance, type Aviso, type Vigilancia } from "../connection";

/** Runs a sequence of evaluations and lists the notices they give. */
function recorrer(valores: boolean[], primeraCarga: (i: number) => boolean = () => false): Aviso[] {
  let v: Vigilancia = { antes: undefined, contador: 0 };
  return valores.map((alcanzable, i) => {
    const [siguiente, aviso] = evaluarAlcance(v, alcanzable, primeraCarga(i));
    v = siguiente;
    return aviso;
  });
}

describe("reachability watch", () => {
  it.each<[string, boolean[], Aviso[]]>([
    ["a first evaluation is only remembered", [false], [null]],
    ["one unreachable evaluation shows nothing", [true, false, true], [null, null, "reconectado"]],
    ["the second consecutive one shows one notice per outage", [true, false, false, false, true], [null, null, "desconectado", null, "reconectado"]],
    ["a start without agent says lost on the third answer", [false, false, false], [null, null, "desconectado"]],
    ["staying reachable is quiet", [true, true, true], [null, null, null]],
  ])("%s", (_n, valores, avisos) => expect(recorrer(valores)).toEqual(avisos));

  it("during the first-load phase neither notice is shown", () => {
    expect(recorrer([true, false, false, true], () => true)).toEqual([null, null, null, null]);
    expect(recorrer([false, false, false, true], (i) => i < 3)).toEqual([null, null, null, "reconectado"]);
    // The phase ends between the second and third answer: the count already passed 2, so no notice.
    expect(recorrer([false, false, false, false], (i) => i < 3)).toEqual([null, null, null, null]);
  });
});
