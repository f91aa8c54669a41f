import { describe, expect, it } from "vitest";
import { docxDePrueba } from "../../../test/docxDePrueba";
import { ajustarHtmlDocx, convertirDocx } from "./docx";
import { extensionDePrevia, limiteDeLectura, LIMITE_HTML, textoDeArchivo, tipoDePrevia, vistaDePrevia } from "./preview";

const b64 = (s: string) => btoa(unescape(encodeURIComponent(s)));
const listo = { cargando: false, error: false, docxHtml: null, docxError: false };

describe("preview kind", () => {
  it.each([
    ["/opt/data/work/outputs/foto.png", "image/png", "imagen"],
    ["/opt/data/work/outputs/foto.PNG", "application/octet-stream", "codigo"],
    ["/opt/data/work/outputs/informe.pdf", "application/pdf", "pdf"],
    ["/opt/data/work/outputs/carta.docx", "application/octet-stream", "docx-convirtiendo"],
    ["/opt/data/work/outputs/notas.md", "text/markdown", "markdown"],
    ["/opt/data/work/outputs/notas.markdown", "text/markdown", "markdown"],
    ["/opt/data/work/outputs/vista.html", "text/html", "html"],
    ["/opt/data/work/outputs/vista.HTM", "text/html", "html"],
    ["/opt/data/work/outputs/run.log", "text/plain", "texto"],
    ["/opt/data/work/outputs/a.txt", "text/plain", "texto"],
    ["/opt/data/work/outputs/voz.mp3", "audio/mpeg", "audio"],
    ["/opt/data/work/outputs/tabla.xlsx", "application/octet-stream", "binario"],
    ["/opt/data/work/outputs/viejo.doc", "application/msword", "binario"],
    ["/opt/data/work/outputs/paquete.zip", "application/zip", "binario"],
    ["/opt/data/work/outputs/datos.csv", "text/csv", "codigo"],
    ["/opt/data/work/outputs/datos.json", "application/json", "codigo"],
    ["/opt/data/work/outputs/Makefile", "text/plain", "codigo"],
  ])("%s (%s) → %s", (ruta, tipo, esperado) => {
    expect(vistaDePrevia(tipoDePrevia(ruta, { content_type: tipo, base64: "" }), listo)).toBe(esperado);
  });

  it("loading and read failures come before everything; a Word document moves through its states", () => {
    const docx = tipoDePrevia("/x/c.docx", { base64: "" });
    expect(vistaDePrevia(docx, { ...listo, cargando: true })).toBe("cargando");
    expect(vistaDePrevia(docx, { ...listo, error: true })).toBe("error");
    expect(vistaDePrevia(docx, { ...listo, docxHtml: "<p>x</p>" })).toBe("docx");
    expect(vistaDePrevia(docx, { ...listo, docxError: true })).toBe("docx-fallo");
  });

  it.each([
    ["informe.PDF", "pdf"],
    ["Makefile", "makefile"],
    ["raro.", "txt"],
    ["a.tar.gz", "gz"],
  ])("extension of %s is %s", (nombre, ext) => {
    expect(extensionDePrevia(nombre)).toBe(ext);
  });

  it.each([
    ["/opt/data/work/outputs/v.html", LIMITE_HTML],
    ["/opt/data/work/outputs/v.HTM", LIMITE_HTML],
    ["/opt/data/work/outputs/v.pdf", undefined],
    ["/opt/data/work/outputs/v.html.txt", undefined],
  ])("read limit of %s", (ruta, limite) => {
    expect(limiteDeLectura(ruta)).toBe(limite);
  });

  it("reads text as UTF-8, gives nothing for office or audio files and an empty text for bad bytes", () => {
    expect(textoDeArchivo("/a/n.md", { base64: b64("año ñ") })).toBe("año ñ");
    expect(textoDeArchivo("/a/n.xlsx", { base64: b64("x") })).toBeNull();
    expect(textoDeArchivo("/a/n.mp3", { base64: b64("x") })).toBeNull();
    expect(textoDeArchivo("/a/n.txt", { base64: btoa("\xff\xfe\xfd") })).toBe("");
    expect(textoDeArchivo("/a/n.txt", { base64: "%%%" })).toBe("");
  });
});

describe("Word documents", () => {
  it("converts paragraphs, keeps internal anchors as scroll targets and drops script-like text as text", async () => {
    const cuerpo =
      `<w:p><w:hyperlink w:anchor="fin"><w:r><w:t>Ir al final</w:t></w:r></w:hyperlink></w:p>` +
      `<w:p><w:r><w:t>&lt;script&gt;alert(1)&lt;/script&gt;</w:t></w:r></w:p>` +
      `<w:p><w:bookmarkStart w:id="0" w:name="fin"/><w:r><w:t>Final</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>`;
    const html = await convertirDocx(await docxDePrueba(cuerpo));
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelector("script")).toBeNull();
    expect(doc.body.textContent).toContain("<script>alert(1)</script>");
    const enlace = doc.querySelector("[data-ancla]")!;
    expect(enlace.getAttribute("data-ancla")).toBe("user-content-fin");
    expect(enlace.hasAttribute("href")).toBe(false);
    expect(enlace.getAttribute("role")).toBe("link");
  });

  it("a file that is not a Word document fails the conversion", async () => {
    await expect(convertirDocx(b64("no soy un zip"))).rejects.toBeTruthy();
  });

  it.each([
    [`<img src="http://x/y.png"><img src="data:image/png;base64,AA">`, `<img src="data:image/png;base64,AA">`],
    [`<a href="https://x.example">x</a>`, `<a href="https://x.example" target="_blank" rel="noopener noreferrer">x</a>`],
    [`<a href="#h1">x</a>`, `<a data-ancla="user-content-h1" role="link">x</a>`],
  ])("after sanitising %s", (entrada, salida) => {
    expect(ajustarHtmlDocx(entrada)).toBe(salida);
  });
});
