import { describe, expect, it } from "vitest";
import { validar, validarValor, type Regla } from "./assistantRules";

describe("value rules", () => {
  const texto: Regla = { tipo: "texto", max: 10, min: 2, max_lineas: 2 };
  it.each<[string, Regla, unknown, string | null]>([
    ["blank optional text", texto, "   ", null],
    ["blank required text", { ...texto, requerido: true }, " ", "requerido"],
    ["missing required list", { tipo: "lista_enum", requerido: true, valores: ["a"] }, undefined, "requerido"],
    ["a number for a text", texto, 12, "formato_invalido"],
    ["a line break in a one-line text", { tipo: "texto", una_linea: true }, "a\r\nb", "formato_invalido"],
    ["exactly the allowed lines", texto, "ab\ncd", null],
    ["one line more than allowed", texto, "a\r\nb\rc", "demasiadas_lineas"],
    ["a comment opener", texto, "a<!--b", "formato_invalido"],
    ["a comment closer", texto, "a-->b", "formato_invalido"],
    ["a control character", texto, "a\u0007b", "formato_invalido"],
    ["a tab is fine", texto, "a\tb", null],
    ["too short once trimmed", texto, "  a  ", "demasiado_corto"],
    ["too long", texto, "abcdefghijk", "demasiado_largo"],
    // An emoji is two UTF-16 units: five of them are ten units, six are twelve.
    ["length in UTF-16 units", texto, "😀".repeat(6), "demasiado_largo"],
    ["no letter when one is needed", { tipo: "texto", al_menos_una_letra: true }, "12 34", "formato_invalido"],
    ["a letter of another script", { tipo: "texto", al_menos_una_letra: true }, "12 Ж", null],
    ["an enum outside its values", { tipo: "enum", valores: ["tu", "usted"] }, "vos", "valor_no_permitido"],
    ["an enum that is not text", { tipo: "enum", valores: ["tu"] }, ["tu"], "formato_invalido"],
    ["a list with a foreign value", { tipo: "lista_enum", valores: ["a", "b"] }, ["a", "z"], "valor_no_permitido"],
    ["a repeated value counts once", { tipo: "lista_enum", valores: ["a", "b", "c"], max_elementos: 2 }, ["a", "a", "b"], null],
    ["too many distinct values", { tipo: "lista_enum", valores: ["a", "b", "c"], max_elementos: 2 }, ["a", "b", "c"], "demasiados_valores"],
    ["too few distinct values", { tipo: "lista_enum", valores: ["a", "b"], min_elementos: 2 }, ["a", "a"], "demasiado_corto"],
    ["a list that is text", { tipo: "lista_enum", valores: ["a"] }, "a", "formato_invalido"],
    ["a boolean as text", { tipo: "bool" }, "true", "formato_invalido"],
    ["a colour", { tipo: "color" }, "#A1b2C3", null],
    ["a short colour", { tipo: "color" }, "#abc", "formato_invalido"],
    ["23:59", { tipo: "hora" }, "23:59", null],
    ["24:00", { tipo: "hora" }, "24:00", "formato_invalido"],
    ["a one-digit hour", { tipo: "hora" }, "9:00", "formato_invalido"],
    ["a three-part zone", { tipo: "zona_horaria" }, "America/Argentina/Buenos_Aires", null],
    ["a region alone", { tipo: "zona_horaria" }, "Europe", "formato_invalido"],
    ["a four-part zone", { tipo: "zona_horaria" }, "A/B/C/D", "formato_invalido"],
    ["an unknown type", { tipo: "raro" }, { anything: 1 }, null],
  ])("%s", (_, regla, valor, esperado) => {
    expect(validarValor(regla, valor)).toBe(esperado);
  });

  it("keys errors by field, and by group and field inside groups", () => {
    const reglas = {
      horario: { inicio: { tipo: "hora" }, zona: { tipo: "zona_horaria", requerido: true } },
      firma: { tipo: "texto", max: 3 },
    };
    expect(validar(reglas, { horario: { inicio: "25:00" }, firma: "hasta luego" })).toEqual({
      "horario.inicio": "formato_invalido",
      "horario.zona": "requerido",
      firma: "demasiado_largo",
    });
    expect(validar(reglas, { horario: "no es un grupo" })).toEqual({ "horario.zona": "requerido" });
  });
});
