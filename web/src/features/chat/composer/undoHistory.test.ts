import { describe, expect, it } from "vitest";
import { HistorialDeshacer, teclaDeHistorial } from "./undoHistory";

/** Types `texto` letter by letter after what the field holds, as onChange sees it. */
function teclear(h: HistorialDeshacer, desde: string, texto: string) {
  let actual = desde;
  for (const letra of texto) {
    h.registrar(actual, actual + letra);
    actual += letra;
  }
  return actual;
}

describe("the composer's undo history", () => {
  it("undoes typed words one at a time and redoes them back", () => {
    const h = new HistorialDeshacer();
    const texto = teclear(h, "", "hola que tal");
    const pasos: string[] = [];
    let actual = texto;
    for (let p = h.deshacer(actual); p; p = h.deshacer(actual)) pasos.push((actual = p.texto));
    expect(pasos).toEqual(["hola que", "hola", ""]);
    const vuelta: string[] = [];
    for (let p = h.rehacer(actual); p; p = h.rehacer(actual)) vuelta.push((actual = p.texto));
    expect(vuelta).toEqual(["hola", "hola que", "hola que tal"]);
  });

  it.each([
    ["a paste is one step", "hola ", "hola mundo entero", "hola ", 5],
    ["a cut in the middle is one step", "uno dos tres", "uno tres", "uno dos tres", 8],
    ["a letter typed in the middle puts the caret after it", "hla", "hola", "hla", 1],
  ])("%s", (_, antes, despues, vuelta, cursor) => {
    const h = new HistorialDeshacer();
    h.registrar(antes, despues);
    expect(h.deshacer(despues)).toEqual({ texto: vuelta, cursor });
    expect(h.rehacer(vuelta)?.texto).toBe(despues);
  });

  it("a new change after an undo drops what could be redone", () => {
    const h = new HistorialDeshacer();
    const texto = teclear(h, "", "uno dos");
    const atras = h.deshacer(texto)!.texto;
    h.registrar(atras, atras + "!");
    expect(h.rehacer(atras + "!")).toBeNull();
  });

  it("nothing to undo answers null", () => {
    expect(new HistorialDeshacer().deshacer("x")).toBeNull();
    expect(new HistorialDeshacer().rehacer("x")).toBeNull();
  });

  it.each([
    [{ key: "z", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, "deshacer"],
    [{ key: "Z", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }, "rehacer"],
    [{ key: "y", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, "rehacer"],
    [{ key: "z", ctrlKey: false, metaKey: true, shiftKey: false, altKey: false }, "deshacer"],
    [{ key: "z", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false }, null],
    [{ key: "z", ctrlKey: true, metaKey: false, shiftKey: false, altKey: true }, null],
  ])("keys %j → %s", (e, esperado) => {
    expect(teclaDeHistorial(e)).toBe(esperado);
  });
});
