// The page never falls back on the engine's own dialogs (alert, confirm, prompt): they carry the
// page's internal address as their title and the engine's language on their buttons. Every
// question goes through the program's dialog with texts from the catalogue.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const RAIZ = join(import.meta.dirname, "../../..");
const LLAMADA = /(?<![\w$.])(?:(?:window|globalThis|self|top|parent)\s*\.\s*)?(alert|confirm|prompt)\s*\(|\b(?:window|globalThis|self)\s*\[\s*["'`](alert|confirm|prompt)["'`]\s*\]/g;

function fuentes(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const ruta = join(dir, n);
    if (statSync(ruta).isDirectory()) return fuentes(ruta);
    return /\.(tsx?|jsx?)$/.test(n) && !/\.test\.|\.gen\./.test(n) ? [ruta] : [];
  });
}

/** The code without its comments, so that a comment may still name what it avoids. */
const sinComentarios = (codigo: string) => codigo.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/.*$/gm, "$1");

export function llamadasAlMotor(codigo: string): string[] {
  return [...sinComentarios(codigo).matchAll(LLAMADA)].map((m) => m[0]);
}

describe("no engine dialogs", () => {
  it("the scan sees each form of the call and ignores comments and look-alikes", () => {
    expect(llamadasAlMotor(`if (!window.confirm("¿Seguro?")) return;`)).toHaveLength(1);
    expect(llamadasAlMotor(`alert("x"); globalThis.prompt("y"); window["confirm"]("z");`)).toHaveLength(3);
    expect(llamadasAlMotor(`// never confirm() here\nconfirmar(); dialogo.confirm(); promptDePrueba(c); /* alert(1) */`)).toEqual([]);
  });

  it("no source of the page calls one", () => {
    const hallazgos = fuentes(RAIZ).flatMap((ruta) =>
      llamadasAlMotor(readFileSync(ruta, "utf8")).map((l) => `${relative(RAIZ, ruta)}: ${l}`),
    );
    expect(hallazgos).toEqual([]);
  });
});
