import { describe, expect, it } from "vitest";
import { agentPathOf, extensionOf, fileCategory, fileNameOf, formatBytes, isAgentAreaFile, isUserFacingFile, pathsInText, archivosEnTexto } from "./paths";

describe("agent paths and names", () => {
  it.each([
    ["MEDIA:/opt/data/work/outputs/informe.pdf", "/opt/data/work/outputs/informe.pdf"],
    ["sandbox: /opt/data/x.png", "/opt/data/x.png"],
    ["/api/files/download?path=%2Fopt%2Fdata%2Fwork%2Fa%20b.pdf&x=1", "/opt/data/work/a b.pdf"],
    ["https://h/api/files?path=/opt/data/work/c.csv", "/opt/data/work/c.csv"],
    ["/opt/data/work/plain.txt", "/opt/data/work/plain.txt"],
    ["", ""],
  ])("agentPathOf(%j) = %j", (r, p) => expect(agentPathOf(r)).toBe(p));

  it.each([
    ["/opt/data/work/outputs/informe.pdf", "informe.pdf"],
    ["C:\\x\\y.docx?v=1", "y.docx"],
    ["a.txt#frag", "a.txt"],
    ["", "archivo"],
  ])("fileNameOf(%j) = %j", (r, n) => expect(fileNameOf(r)).toBe(n));

  it.each([
    ["informe.PDF", "pdf"],
    [".env", ""],
    ["sin_extension", ""],
  ])("extensionOf(%j) = %j", (n, e) => expect(extensionOf(n)).toBe(e));
});

describe("which files are offered", () => {
  it.each([
    ["/opt/data/work/outputs/informe.pdf", true],
    ["outputs/graf.png", true],
    ["./outputs/tabla.xlsx", true],
    ["/home/ana/foto.png", true],
    ["/home/ana/notas.txt", false],
    ["C:/Users/x.png", false],
    ["/opt/data/work/secrets/clave.txt", false],
    ["/opt/data/work/.env", false],
    ["/opt/data/work/outputs/auth.json", false],
    ["/opt/data/work/MEMORY.md", false],
    ["/opt/data/work/outputs/api_key.txt", false],
    ["/opt/data/work/outputs/myApiKey.txt", false],
    ["/opt/data/work/outputs/server.log", false],
    ["/opt/data/work/tmp/borrador.pdf", false],
    ["/opt/data/work/outputs/../x.pdf", false],
    ["/opt/data/work/outputs/", false],
    ["/opt/data/work/outputs/ab", false],
    ["/opt/data/work/outputs/ostrel-config.txt", false],
    ["/opt/data/work/outputs/informe.before-cambios.md", false],
    ["/opt/data/work/outputs/autorizacion.pdf", true],
  ])("%s → %s", (ruta, sale) => expect(isUserFacingFile(ruta)).toBe(sale));

  it("a relative path is taken under the work folder; a drive path is not the agent's", () => {
    expect(isAgentAreaFile("outputs/graf.png")).toBe(true);
    expect(isAgentAreaFile("C:/Users/x.png")).toBe(false);
  });
});

describe("paths in text", () => {
  it("finds path parameters, work paths and path-looking tokens, once each", () => {
    const texto =
      "Mira /opt/data/work/outputs/a.pdf y [enlace](/api/files/download?path=%2Fopt%2Fdata%2Fwork%2Fb.csv). " +
      "También outputs/graf.png, `./src/app.ts` y https://web.test/x.png; otra vez /opt/data/work/outputs/a.pdf.";
    expect(pathsInText(texto)).toEqual(["/opt/data/work/b.csv", "/opt/data/work/outputs/a.pdf", "outputs/graf.png", "./src/app.ts"]);
  });

  // A path starts at the text's start or after a blank, a bracket or a quote, and one
  // delimiter both ends a path and starts the next.
  it.each([
    ["src/a.ts", ["src/a.ts"]],
    ["src/a.ts src/b.ts\nlib/c.js", ["src/a.ts", "src/b.ts", "lib/c.js"]],
    ["(src/a.ts)(src/b.ts)", ["src/a.ts", "src/b.ts"]],
    ["`src/a.ts`,`src/b.ts`", ["src/a.ts", "src/b.ts"]],
    ["'./x.md' \"../y.md\"", ["./x.md", "../y.md"]],
    ["[C:\\datos\\z.xlsx]", ["C:\\datos\\z.xlsx"]],
    ["xsrc/a.ts y-src/b.ts", []],
    ["src/a.tsx-b", []],
  ])("in %j finds %j", (texto, rutas) => expect(pathsInText(texto)).toEqual(rutas));

  // The marks that close a mention end the path, however it started: a reply's «…» never
  // lends its "»" to a file's name.
  it.each([
    ["Guardé «/opt/data/work/budgets/factura_2026.pdf» aquí", ["/opt/data/work/budgets/factura_2026.pdf"]],
    ["Está en «/opt/data/work/outputs/informe-20»", ["/opt/data/work/outputs/informe-20"]],
    ["«/opt/data/work/a.pdf»,«/opt/data/work/b.pdf»", ["/opt/data/work/a.pdf", "/opt/data/work/b.pdf"]],
    ["“/opt/data/work/outputs/c.csv” y ‘outputs/d.png’", ["/opt/data/work/outputs/c.csv", "outputs/d.png"]],
    ["‹src/e.ts› 「outputs/f.md」 『outputs/g.md』 《outputs/h.md》", ["src/e.ts", "outputs/f.md", "outputs/g.md", "outputs/h.md"]],
    ["（/opt/data/work/i.txt） ［outputs/j.txt］ {/opt/data/work/k.txt}", ["/opt/data/work/i.txt", "/opt/data/work/k.txt", "outputs/j.txt"]],
    ["<outputs/l.pdf> y [ver](/api/files/download?path=%2Fopt%2Fdata%2Fwork%2Fm.pdf»)", ["/opt/data/work/m.pdf", "outputs/l.pdf"]],
  ])("in %j ends each path at its closing mark: %j", (texto, rutas) => expect(pathsInText(texto)).toEqual(rutas));

  it("a MEDIA reference between quotation marks is the file alone", () => {
    expect(archivosEnTexto("Aquí tienes «MEDIA:/opt/data/images/grafico.png».")).toEqual(["/opt/data/images/grafico.png"]);
  });
});

describe("categories and sizes", () => {
  it.each([
    ["/opt/data/work/outputs/presupuesto_marzo.pdf", "budgets", "/opt/data/work/outputs/presupuesto_marzo.pdf"],
    ["informe.pdf", "outputs", "/opt/data/work/outputs/informe.pdf"],
    ["work/inbox/carta.docx", "inbox", "/opt/data/work/inbox/carta.docx"],
    ["tmp/scraping.json", "tmp", "/opt/data/work/tmp/scraping.json"],
  ])("%s → %s at %s", (ruta, categoria, virtual) => expect(fileCategory(ruta)).toEqual({ category: categoria, virtualPath: virtual }));

  it.each([
    [undefined, "0 B"],
    [0, "0 B"],
    [-1, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("formatBytes(%j) = %s", (n, t) => expect(formatBytes(n as number)).toBe(t));
});
