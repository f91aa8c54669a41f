import { describe, expect, it } from "vitest";
import { transformarUrl } from "./MarkdownMessage";
import {
  cleanAgentPaths,
  cutOpenRoutine,
  deliveryPlatform,
  deliversHere,
  djb2,
  dropRoutineFences,
  friendlyAudioName,
  isHtmlDocument,
  normalizeBullets,
  parseRoutineProposal,
  splitMessageParts,
  urlSegura,
} from "./text";

describe("splitMessageParts", () => {
  it("cuts fenced code and MEDIA references out of the text, in order", () => {
    expect(splitMessageParts("Hola\n```js\nlet a = 1;\n```\nAudio: MEDIA:/opt/data/work/outputs/voz.mp3) y fin")).toEqual([
      { type: "text", value: "Hola\n" },
      { type: "code", lang: "js", code: "let a = 1;" },
      { type: "text", value: "\nAudio: " },
      { type: "media", path: "/opt/data/work/outputs/voz.mp3" },
      { type: "text", value: ") y fin" },
    ]);
  });
  it("a fence without language is text code; an empty text stays one part", () => {
    expect(splitMessageParts("```\nx\n\n```")).toEqual([{ type: "code", lang: "text", code: "x\n" }]);
    expect(splitMessageParts("")).toEqual([{ type: "text", value: "" }]);
  });
});

describe("cleanAgentPaths", () => {
  it.each([
    ["Listo.\nArchivo generado: respuesta.mp3\nSaludos", "Listo.\nSaludos"],
    ["Hecho.\n- Informe: /opt/data/work/outputs/informe.pdf\nFin", "Hecho.\nFin"],
    ["Te dejo /opt/data/work/outputs/informe.pdf para revisar", "Te dejo informe.pdf para revisar"],
    ["> Nota de voz: \"saludo.ogg\".", ""],
    ["Nada que limpiar\n\n\n\naquí", "Nada que limpiar\n\n\n\naquí"],
    ["\n\nRuta: `/opt/data/work/a.txt`\n\n\n\nTexto  ", "Texto"],
    // A link's target keeps the whole path (a file in a sub-folder); its text is shortened.
    [
      "Aquí está [/opt/data/work/outputs/2025/marzo/informe.pdf](/opt/data/work/outputs/2025/marzo/informe.pdf) listo",
      "Aquí está [informe.pdf](/opt/data/work/outputs/2025/marzo/informe.pdf) listo",
    ],
    ["Mira [el gráfico]( </opt/data/work/outputs/a/b.png> ) y /opt/data/work/outputs/a/c.csv", "Mira [el gráfico]( </opt/data/work/outputs/a/b.png> ) y c.csv"],
    ["Ver [informe][1] y /opt/data/work/x/y.pdf\n\n[1]: /opt/data/work/outputs/sub/informe.pdf", "Ver [informe][1] y y.pdf\n\n[1]: /opt/data/work/outputs/sub/informe.pdf"],
  ])("%j", (entrada, salida) => expect(cleanAgentPaths(entrada)).toBe(salida));
});

describe("normalizeBullets", () => {
  it("turns a lead-in with bullets into a list, outside fences only", () => {
    expect(normalizeBullets("Tenemos: • uno • dos")).toBe("Tenemos:\n\n- uno\n- dos");
    expect(normalizeBullets("• solo uno")).toBe("- solo uno");
    expect(normalizeBullets("```\nTenemos: • uno • dos\n```")).toBe("```\nTenemos: • uno • dos\n```");
    expect(normalizeBullets("| a • b • c |")).toBe("| a • b • c |");
    expect(normalizeBullets("un • suelto")).toBe("un • suelto");
  });
});

describe("routine proposals", () => {
  const valida = { name: " Resumen ", prompt: "Resume", schedule: "0 8 * * *", schedule_display: "A las 8", deliver: "telegram:42" };
  it("a proposal still streaming is hidden until its fence closes", () => {
    expect(cutOpenRoutine("Te propongo:\n```rutina\n{\"name\":")).toBe("Te propongo:\n");
    expect(dropRoutineFences("A\n```rutina\n{}\n```\nB")).toBe("A\n \nB");
  });
  it("reads the five texts and refuses incomplete ones", () => {
    expect(parseRoutineProposal(JSON.stringify(valida))).toEqual({ ...valida, name: "Resumen" });
    expect(parseRoutineProposal(JSON.stringify({ ...valida, prompt: 3 }))).toBeNull();
    expect(parseRoutineProposal("[1]")).toBeNull();
    expect(parseRoutineProposal("{no")).toBeNull();
  });
  it.each([
    ["", true, ""],
    ["local", true, "Local"],
    ["origin", true, "Origin"],
    ["telegram:42", false, "Telegram"],
  ])("deliver %j", (deliver, aqui, plataforma) => {
    const p = { ...valida, deliver };
    expect(deliversHere(p)).toBe(aqui);
    expect(deliveryPlatform(p)).toBe(plataforma);
  });
  it("keys proposals by an unsigned 32-bit djb2 hash in base 36", () => {
    expect(djb2("")).toBe((5381).toString(36));
    expect(djb2("a")).toBe(((5381 * 33 + 97) >>> 0).toString(36));
    expect(Number.parseInt(djb2("x".repeat(500)), 36)).toBeLessThan(2 ** 32);
  });
});

describe("isHtmlDocument", () => {
  const relleno = "<p>" + "x".repeat(200) + "</p>";
  it.each([
    ["<html><body></body></html>", "", true],
    ["<div>" + "x".repeat(140) + "</div>", "html", false],
    ["<!DOCTYPE html><div></div><table></table>" + relleno, "", true],
    ["<section></section>" + relleno, "html", false],
    ["<div></div><ul></ul>" + relleno, "js", false],
    ["<htmlx><div></div><ul></ul>" + relleno, "", false],
  ])("%#", (codigo, lenguaje, es) => expect(isHtmlDocument(codigo, lenguaje)).toBe(es));
});

describe("friendlyAudioName", () => {
  it.each([
    ["tts_1234.mp3", "Audio"],
    ["respuesta-audio-final.ogg", "Audio"],
    ["grabacion 12 34.webm", "Audio"],
    ["20250101123.mp3", "Audio"],
    ["deadbeefcafe.wav", "Audio"],
    ["nota-de-voz.m4a", "Audio"],
    ["entrevista_cliente.mp3", "entrevista_cliente.mp3"],
  ])("%s", (n, esperado) => expect(friendlyAudioName(n, "Audio")).toBe(esperado));
});

describe("link and image addresses", () => {
  it.each([
    ["https://a.test/x", "https://a.test/x"],
    ["HTTP://a.test", "HTTP://a.test"],
    ["mailto:ana@a.test", "mailto:ana@a.test"],
    ["tel:+34600", "tel:+34600"],
    ["vozedav://note/n1", "vozedav://note/n1"],
    ["kav-note://doc", "kav-note://doc"],
    ["sandbox:/opt/data/x", "sandbox:/opt/data/x"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["data:text/html,<b>", ""],
    ["file:///etc/passwd", ""],
    ["outputs/a.pdf", "outputs/a.pdf"],
    ["#seccion", "#seccion"],
    ["java\tscript:alert(1)", ""],
  ])("link %j → %j", (u, esperado) => expect(urlSegura(u)).toBe(esperado));

  it("images keep https, http (dropped later), data images and relative paths; MEDIA links reach the file chip", () => {
    expect(transformarUrl("http://x.test/a.png", "src")).toBe("http://x.test/a.png");
    expect(transformarUrl("data:image/png;base64,AA", "src")).toBe("data:image/png;base64,AA");
    expect(transformarUrl("javascript:alert(1)", "src")).toBe("");
    expect(transformarUrl("MEDIA:/opt/data/work/a.pdf", "href")).toBe("MEDIA:/opt/data/work/a.pdf");
    expect(transformarUrl("data:text/html,x", "href")).toBe("");
  });
});
