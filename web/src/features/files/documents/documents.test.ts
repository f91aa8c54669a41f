import { describe, expect, it, vi } from "vitest";
import { ajuste, anchoTrasMensaje, buildAgentDocument, POLITICA, TEMA_POR_DEFECTO } from "./buildDocument";
import { cargarGraficos, olvidarGraficos } from "./charts";
import { candidatosSrcset, inlineDocumentResources, LIMITES, resolveAgentResource, usesCharts, type Lector, type Medio } from "./inliner";

const b64 = (s: string) => btoa(unescape(encodeURIComponent(s)));
const PNG = { content_type: "image/png", base64: "iVBORw0KGgo=" };

/** A file area held in memory; records every read and its limit. */
function area(archivos: Record<string, Medio | string>) {
  const lecturas: { path: string; max: number }[] = [];
  const leer: Lector = async (path, max) => {
    lecturas.push({ path, max });
    const a = archivos[path];
    if (a === undefined) throw new Error("not_found");
    return typeof a === "string" ? { content_type: "text/css", base64: b64(a) } : a;
  };
  return { leer, lecturas };
}

describe("resolveAgentResource", () => {
  const base = "/opt/data/work/outputs/informe.html";
  it.each([
    ["img/a.png", base, "/opt/data/work/outputs/img/a.png"],
    ["./a.png", base, "/opt/data/work/outputs/a.png"],
    ["../inbox/b.png", base, "/opt/data/work/inbox/b.png"],
    ["/opt/data/images/c.png", null, "/opt/data/images/c.png"],
    ["sandbox:/opt/data/work/outputs/d.png", null, "/opt/data/work/outputs/d.png"],
    ["file:///opt/data/work/outputs/e%20f.png", null, "/opt/data/work/outputs/e f.png"],
    ["/api/files/download?path=%2Fopt%2Fdata%2Fwork%2Foutputs%2Fg.png", null, "/opt/data/work/outputs/g.png"],
    ["img/a.png", null, null],
    ["../../../etc/passwd.png", base, null],
    ["../../../../opt/other/x.png", base, null],
    ["/opt/data/work/secrets/k.png", null, null],
    ["/opt/data/work/outputs/%2e%2e/%2e%2e/x.png", null, null],
    ["/opt/data/work/outputs/a%2F..%2F..%2Fx.png", null, null],
    ["http://evil.example/x.png", base, null],
    ["https://evil.example/x.png", base, null],
    ["//evil.example/x.png", base, null],
    ["file://host/opt/data/work/x.png", null, null],
    ["data:image/png;base64,AA", base, null],
    ["#frag", base, null],
    ["javascript:alert(1)", base, null],
    ["/opt/data/work/outputs/a%0a.png", null, null],
    ["", base, null],
  ])("%s from %s → %s", (ref, desde, esperado) => {
    expect(resolveAgentResource(ref, desde)).toBe(esperado);
  });
});

describe("inlineDocumentResources", () => {
  it("inlines relative images against the document's folder and counts what it cannot read", async () => {
    const { leer } = area({ "/opt/data/work/outputs/img/a.png": PNG });
    const html = `<img src="img/a.png"><img src="http://evil/x.png"><img src="img/falta.png"><script src="x.js"></script>`;
    const r = await inlineDocumentResources(html, "/opt/data/work/outputs/doc.html", leer);
    const doc = new DOMParser().parseFromString(r.html, "text/html");
    const fuentes = [...doc.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(fuentes).toEqual(["data:image/png;base64,iVBORw0KGgo=", "data:,", "data:,"]);
    expect(r.incompletos).toBe(3);
    expect(r.html.startsWith("<!doctype html><html")).toBe(true);
  });

  it("without a document path a relative image is missing", async () => {
    const { leer, lecturas } = area({ "/opt/data/work/outputs/img/a.png": PNG });
    const r = await inlineDocumentResources(`<img src="img/a.png">`, null, leer);
    expect(r.incompletos).toBe(1);
    expect(lecturas).toEqual([]);
  });

  it("refuses an image whose content is not an image, and a file that is neither image nor font", async () => {
    const { leer } = area({
      "/opt/data/work/outputs/a.png": { content_type: "text/html", base64: b64("<script>") },
      "/opt/data/work/outputs/b.txt": { content_type: "text/plain", base64: b64("x") },
    });
    const r = await inlineDocumentResources(`<img src="a.png"><img src="b.txt">`, "/opt/data/work/outputs/d.html", leer);
    expect(r.incompletos).toBe(2);
    expect(r.html).not.toContain("text/html;base64");
  });

  it("inlines a style sheet with its imports once, stops a self import and a chain past four", async () => {
    const d = "/opt/data/work/outputs/";
    const { leer } = area({
      [d + "main.css"]: `@import "a.css"; @import url(main.css); body{background:url('fondo.png')}`,
      [d + "a.css"]: `@import "b.css" print; .a{}`,
      [d + "b.css"]: `@import "c.css"; .b{}`,
      [d + "c.css"]: `@import "e.css"; .c{}`,
      [d + "e.css"]: `.e{}`,
      [d + "fondo.png"]: PNG,
    });
    const r = await inlineDocumentResources(`<link rel="stylesheet" href="main.css" media="screen">`, d + "doc.html", leer);
    const doc = new DOMParser().parseFromString(r.html, "text/html");
    const estilo = doc.querySelector("style")!;
    expect(doc.querySelector("link")).toBeNull();
    expect(estilo.getAttribute("media")).toBe("screen");
    const css = estilo.textContent!;
    expect(css).toContain("@media print{");
    expect(css).toContain(".a{}");
    expect(css).toContain(".b{}");
    expect(css).toContain(".c{}");
    expect(css).not.toContain(".e{}");
    expect(css).toContain('url("data:image/png;base64,iVBORw0KGgo=")');
    expect(css).not.toContain("@import");
    expect(r.incompletos).toBe(2); // main.css imported by itself, e.css past the fourth sheet
  });

  it("reads a resource used twice once and stops at the number of distinct resources", async () => {
    const archivos: Record<string, Medio> = {};
    for (let i = 0; i < LIMITES.recursos + 5; i++) archivos[`/opt/data/work/outputs/i${i}.png`] = PNG;
    const { leer, lecturas } = area(archivos);
    const imgs = Object.keys(archivos).map((p) => `<img src="${p}">`).join("") + `<img src="/opt/data/work/outputs/i0.png">`;
    const r = await inlineDocumentResources(imgs, null, leer);
    expect(lecturas.length).toBe(LIMITES.recursos);
    expect(r.incompletos).toBe(5);
  });

  it("never reads more bytes than the remaining budget allows", async () => {
    const MiB = 1048576;
    const grande = { content_type: "image/png", base64: "A".repeat(Math.ceil((4 * MiB * 4) / 3)) };
    const archivos: Record<string, Medio> = {};
    for (let i = 0; i < 5; i++) archivos[`/opt/data/work/outputs/g${i}.png`] = grande;
    const { leer, lecturas } = area(archivos);
    const r = await inlineDocumentResources(Object.keys(archivos).map((p) => `<img src="${p}">`).join(""), null, leer);
    expect(lecturas.map((l) => l.max)).toEqual([4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB]);
    expect(r.incompletos).toBe(1);
  });

  it("refuses a reader answer larger than the limit it was given", async () => {
    const MiB = 1048576;
    const { leer } = area({ "/opt/data/work/outputs/x.png": { content_type: "image/png", base64: "A".repeat(Math.ceil((5 * MiB * 4) / 3)) } });
    const r = await inlineDocumentResources(`<img src="/opt/data/work/outputs/x.png">`, null, leer);
    expect(r.incompletos).toBe(1);
    expect(r.html).toContain('src="data:,"');
  });

  it("rebuilds srcset from the candidates it could inline and drops an empty one", async () => {
    const { leer } = area({ "/opt/data/work/outputs/a.png": PNG });
    const r = await inlineDocumentResources(
      `<img srcset="a.png 1x, http://x/b.png 2x"><picture><source srcset="http://x/c.png"></picture>`,
      "/opt/data/work/outputs/d.html",
      leer,
    );
    const doc = new DOMParser().parseFromString(r.html, "text/html");
    expect(doc.querySelector("img")!.getAttribute("srcset")).toBe("data:image/png;base64,iVBORw0KGgo= 1x");
    expect(doc.querySelector("source")!.hasAttribute("srcset")).toBe(false);
  });

  it("a base element moves the base; a base pointing outside the area leaves no base", async () => {
    const { leer } = area({ "/opt/data/work/inbox/a.png": PNG });
    const dentro = await inlineDocumentResources(`<base href="/opt/data/work/inbox/"><img src="a.png">`, null, leer);
    expect(dentro.incompletos).toBe(0);
    expect(dentro.html).not.toContain("<base");
    const fuera = await inlineDocumentResources(`<base href="http://evil/"><img src="a.png">`, "/opt/data/work/inbox/d.html", leer);
    expect(fuera.incompletos).toBe(1);
  });

  it("splits srcset candidates whose data addresses hold commas", () => {
    expect(candidatosSrcset("data:image/png;base64,AA== 1x, b.png 2x,c.png")).toEqual([
      { url: "data:image/png;base64,AA==", descriptor: "1x" },
      { url: "b.png", descriptor: "2x" },
      { url: "c.png", descriptor: "" },
    ]);
  });
});

describe("buildAgentDocument", () => {
  it("removes every frame-like tag and refresh, and puts policy and guard before the agent's HTML", () => {
    const agente = `<h1>x</h1><IFRAME src="http://a"></IFRAME><object data=x></object><embed src=y><frameset></frameset><portal></portal><fencedframe></fencedframe><meta http-equiv="refresh" content="0;url=http://evil">`;
    const d = buildAgentDocument(agente, TEMA_POR_DEFECTO);
    expect(d).not.toMatch(/<\/?\s*(iframe|frame|frameset|object|embed|portal|fencedframe)\b/i);
    expect(d).not.toMatch(/refresh/i);
    const politica = d.indexOf(POLITICA);
    const guardia = d.indexOf("RTCPeerConnection");
    expect(politica).toBeGreaterThan(0);
    expect(guardia).toBeGreaterThan(politica);
    expect(d.indexOf("<h1>x</h1>")).toBeGreaterThan(d.indexOf("</head>"));
  });

  it("escapes a closing script tag in the library and keeps it before the content", () => {
    const d = buildAgentDocument("<div>echarts</div>", TEMA_POR_DEFECTO, "var a='</script><img src=x>';");
    expect(d).toContain("var a='<\\/script><img src=x>';");
    expect(d.indexOf("var a=")).toBeLessThan(d.indexOf("</head>"));
  });

  it.each([
    ["<p style='color: var(--kav-fg)'>x</p>", "html, body { background: var(--kav-bg)"],
    ["<p style='color: var( --kav-accent)'>x</p>", "html, body { background: var(--kav-bg)"],
    ["<p>plain</p>", "html { color-scheme: light; background: #ffffff; }"],
  ])("page colours for %s", (html, esperado) => {
    const d = buildAgentDocument(html, { ...TEMA_POR_DEFECTO, fg: "red</style><script>" });
    expect(d).toContain(esperado);
    expect(d).toContain("--kav-chart-6: #0891b2;");
    expect(d).not.toContain("red</style>");
  });
});

describe("frame width messages and fitting", () => {
  const token = "t-1";
  it.each([
    [{ tipo: "kav:document-width", token, width: 1800, viewport: 900 }, 0, 0, { ancho: 1800, aceptado: true }],
    [{ tipo: "kav:document-width", token, width: 1200, viewport: 900 }, 1800, 1, { ancho: 1800, aceptado: true }],
    [{ tipo: "kav:document-width", token, width: 901, viewport: 900 }, 0, 0, { ancho: 0, aceptado: false }],
    [{ tipo: "kav:document-width", token, width: 5000, viewport: 900 }, 1800, 8, { ancho: 1800, aceptado: false }],
    [{ tipo: "kav:document-width", token: "viejo", width: 1800, viewport: 900 }, 0, 0, null],
    [{ tipo: "otro", token, width: 1800, viewport: 900 }, 0, 0, null],
    [{ tipo: "kav:document-width", token, width: 20001, viewport: 900 }, 0, 0, null],
    [{ tipo: "kav:document-width", token, width: Infinity, viewport: 900 }, 0, 0, null],
    [{ tipo: "kav:document-width", token, width: -5, viewport: 900 }, 0, 0, null],
    [{ tipo: "kav:document-width", token, width: 1800, viewport: "900" }, 0, 0, null],
    ["texto", 0, 0, null],
  ])("%j", (msg, actual, aceptados, esperado) => {
    expect(anchoTrasMensaje(msg, token, actual, aceptados)).toEqual(esperado);
  });

  it.each([
    [{ ancho: 900, alto: 600 }, 1800, true, { ancho: 1800, alto: 1200, escala: 0.5 }],
    [{ ancho: 900, alto: 600 }, 1800, false, { ancho: 1800, alto: 600, escala: 1 }],
    [{ ancho: 900, alto: 600 }, 600, true, { ancho: 900, alto: 600, escala: 1 }],
    [{ ancho: 900, alto: 0 }, 1800, true, { ancho: 1800, alto: null, escala: 0.5 }],
  ])("fit %j with content %i (fit %s)", (caja, contenido, fit, esperado) => {
    expect(ajuste(caja, contenido, fit)).toEqual(esperado);
  });
});

describe("charts library", () => {
  it("is wanted only by documents naming it", () => {
    expect(usesCharts("<script>echarts.init(el)</script>")).toBe(true);
    expect(usesCharts("<p>sketch arts</p>")).toBe(false);
  });
  it("loads once, and a failed load is retried by the next document", async () => {
    olvidarGraficos();
    const importar = vi.fn().mockRejectedValueOnce(new Error("chunk")).mockResolvedValue({ default: "LIB" });
    await expect(cargarGraficos(importar)).rejects.toThrow("chunk");
    await expect(cargarGraficos(importar)).resolves.toBe("LIB");
    await expect(cargarGraficos(importar)).resolves.toBe("LIB");
    expect(importar).toHaveBeenCalledTimes(2);
    olvidarGraficos();
  });
});
