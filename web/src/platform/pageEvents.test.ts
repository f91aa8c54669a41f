import { afterEach, describe, expect, it } from "vitest";
import { EVENTOS_PAGINA, emitirEnPagina, entregarPrompt, escucharPrompts, type DetalleComponerPrompt } from "./pageEvents";

describe("prompts handed to the composer", () => {
  const quitar: (() => void)[] = [];
  afterEach(() => {
    quitar.splice(0).forEach((q) => q());
    // Drain whatever a test left waiting so the next one starts clean.
    escucharPrompts(() => {})();
  });

  it("a prompt handed over before the chat screen listens is taken when it starts listening, once", () => {
    entregarPrompt({ text: "Comprueba mi correo" });
    const primeros: DetalleComponerPrompt[] = [];
    quitar.push(escucharPrompts((d) => primeros.push(d)));
    expect(primeros).toEqual([{ text: "Comprueba mi correo" }]);

    const segundos: DetalleComponerPrompt[] = [];
    quitar.push(escucharPrompts((d) => segundos.push(d)));
    expect(segundos).toEqual([]);
  });

  it("a prompt taken by a listener is not kept for a later one; the later one hears the next prompts", () => {
    const oidos: string[] = [];
    const dejar = escucharPrompts((d) => oidos.push(d.text));
    entregarPrompt({ text: "uno" });
    dejar();
    const despues: string[] = [];
    quitar.push(escucharPrompts((d) => despues.push(d.text)));
    expect(oidos).toEqual(["uno"]);
    expect(despues).toEqual([]);

    entregarPrompt({ text: "dos" });
    emitirEnPagina<DetalleComponerPrompt>(EVENTOS_PAGINA.componerPrompt, { text: "tres" });
    expect(despues).toEqual(["dos", "tres"]);
  });

  it("only the latest unheard prompt waits", () => {
    entregarPrompt({ text: "viejo" });
    entregarPrompt({ text: "nuevo", seleccion: { inicio: 0, fin: 5 } });
    const oidos: DetalleComponerPrompt[] = [];
    quitar.push(escucharPrompts((d) => oidos.push(d)));
    expect(oidos).toEqual([{ text: "nuevo", seleccion: { inicio: 0, fin: 5 } }]);
  });
});
