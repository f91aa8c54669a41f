import { describe, expect, it } from "vitest";
import { conversacionVaciaParaPrompt, estaVacia } from "./emptyConversation";
import type { SessionSummary } from "../../conversations";

const s = (id: string, o: Partial<SessionSummary> = {}): SessionSummary => ({ id, title: null, preview: null, message_count: 0, source: "desktop", ...o });

describe("the conversation a handed prompt lands in", () => {
  it.each([
    ["a new one with no title", s("a"), true],
    ["one titled 'Nuevo chat'", s("a", { title: "Nuevo chat" }), true],
    ["one with a message", s("a", { message_count: 1 }), false],
    ["one with a preview", s("a", { preview: "hola" }), false],
    ["one the agent titled", s("a", { title: "Informe trimestral" }), false],
    ["one still running", s("a", { is_active: true }), false],
    ["one the agent's API started", s("a", { source: "api_server" }), false],
    ["one another person started", s("a", { iniciada_por_usuario: "luis" }), false],
    ["one this person started", s("a", { iniciada_por_usuario: "ana" }), true],
  ])("%s: empty is %s", (_, sesion, vacia) => {
    expect(estaVacia(sesion, "ana")).toBe(vacia);
  });

  it("takes the open conversation while nothing was said in it, else the newest empty one, else none", () => {
    const lista = [s("llena", { message_count: 3 }), s("vieja-vacia"), s("otra-vacia")];
    const todas = new Set(["abierta-sin-listar", "abierta", "llena", "vieja-vacia", "otra-vacia"]);
    expect(conversacionVaciaParaPrompt(lista, "abierta-sin-listar", 0, "ana", todas)).toBe("abierta-sin-listar");
    expect(conversacionVaciaParaPrompt(lista, "llena", 0, "ana", todas)).toBe("vieja-vacia");
    expect(conversacionVaciaParaPrompt([s("abierta"), ...lista], "abierta", 2, "ana", todas)).toBe("vieja-vacia");
    expect(conversacionVaciaParaPrompt([s("llena", { message_count: 3 })], null, 0, "ana", todas)).toBeNull();
  });

  it("only lands in an empty conversation this screen created, never one left from an earlier start", () => {
    const lista = [s("de-antes"), s("de-ahora"), s("otra-de-antes")];
    const creadas = new Set(["de-ahora"]);
    expect(conversacionVaciaParaPrompt(lista, "de-antes", 0, "ana", creadas)).toBe("de-ahora");
    expect(conversacionVaciaParaPrompt(lista, "de-ahora", 0, "ana", creadas)).toBe("de-ahora");
    expect(conversacionVaciaParaPrompt(lista, null, 0, "ana", new Set())).toBeNull();
    expect(conversacionVaciaParaPrompt(lista, "de-antes", 0, "ana", new Set())).toBeNull();
  });
});
