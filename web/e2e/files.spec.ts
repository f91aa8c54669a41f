// The file center, the preview drawer and agent HTML documents against a fake agent whose file
// area holds a Word document, a PDF, an HTML report with its image and style sheet, and a
// file that cannot be read.
import type { Page } from "@playwright/test";
import { docxDePrueba, parrafo } from "../src/test/docxDePrueba";
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const b64 = (s: string | Buffer) => Buffer.from(s).toString("base64");
const W = "/opt/data/work/outputs/";

const PDF = `%PDF-1.4
1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj
2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj
3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj
trailer<</Root 1 0 R>>
%%EOF`;
// A 2×2 red PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDK+mmyAAAAABJRU5ErkJggg==";
const INFORME = `<!doctype html><html><head><title>Informe</title><link rel="stylesheet" href="estilo.css"></head>
<body><h1 class="titulo">Ventas</h1><img id="logo" src="img/logo.png" width="40" height="40"><img id="fuera" src="https://example.com/x.png"></body></html>`;

async function archivos(): Promise<Record<string, { content_type: string; base64: string }>> {
  return {
    [W + "carta.docx"]: { content_type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document", base64: await docxDePrueba(parrafo("Hola desde la carta")) },
    [W + "informe.pdf"]: { content_type: "application/pdf", base64: b64(PDF) },
    [W + "informe.html"]: { content_type: "text/html", base64: b64(INFORME) },
    [W + "estilo.css"]: { content_type: "text/css", base64: b64(".titulo { color: rgb(1, 2, 3); }") },
    [W + "img/logo.png"]: { content_type: "image/png", base64: PNG },
    "/opt/data/work/inbox/pedido.txt": { content_type: "text/plain", base64: b64("pedido de prueba") },
    [W + "presupuesto_marzo.xlsx"]: { content_type: "application/octet-stream", base64: b64("PK\u0003\u0004 hoja") },
  };
}

const MENSAJES = {
  s1: [
    { id: "u1", role: "user", content: "Prepárame los documentos" },
    {
      id: "a1",
      role: "assistant",
      content: `Listo: ${W}carta.docx, ${W}informe.pdf, ${W}informe.html, ${W}presupuesto_marzo.xlsx y ${W}roto.csv`,
    },
  ],
  s2: [{ id: "a2", role: "assistant", content: `Recibido /opt/data/work/inbox/pedido.txt y ${W}informe.pdf` }],
} as const;

async function abrir(page: Page, pagina: string, tags?: Record<string, unknown>) {
  const datos = JSON.stringify(await archivos());
  await abrirChat(page, pagina, {
    tags,
    ruta: "/chat/s1",
    sesiones: [
      { id: "s1", title: "Documentos de marzo", updated_at: new Date().toISOString() },
      { id: "s2", title: "Pedidos", updated_at: new Date().toISOString() },
    ],
    mensajes: MENSAJES as never,
    guion: {
      politica_retencion: { ok: null },
      open_file_with_system: { ok: true },
      fetch_media: {
        js: `const a = (${datos})[args.path];
             if (!a) throw {kind: "not_found", message: "no such file"};
             if (args.maxBytes && a.base64.length * 3 / 4 > args.maxBytes) throw {kind: "too_large", message: "too large"};
             return a;`,
      },
    },
  });
}

const filas = (page: Page) => page.locator("[data-centro-lista] [data-tarjeta-archivo]");

test.describe("file center", () => {
  test("scopes, categories, search and the previews of a Word document, a PDF, an HTML report and a broken file", async ({ page, pagina }) => {
    const externas: string[] = [];
    page.on("request", (r) => {
      if (/^(https?|wss?):/.test(r.url()) && !r.url().startsWith(pagina)) externas.push(r.url());
    });
    await abrir(page, pagina);
    await page.locator('[data-vista="archivos"]').click();
    await expect(page.locator("[data-centro-archivos]")).toBeVisible();
    await expect(page.getByText("Este servidor todavía no ofrece la limpieza automática de archivos desde Kav.")).toBeVisible();
    await expect(page.locator("[data-centro-sin-seleccion]")).toHaveText(/Selecciona un archivo/);

    await expect(filas(page)).toHaveCount(5);
    await page.locator('[data-pestana="all_sessions"]').click();
    await expect(filas(page)).toHaveCount(6);
    await expect(page.locator("[data-centro-cabecera]")).toHaveText("› Todos · 6");
    await page.locator('[data-pestana="inbox"]').click();
    await expect(filas(page)).toHaveCount(1);
    // The header counts the category's files, not all of them.
    await expect(page.locator("[data-centro-cabecera]")).toHaveText("› Bandeja de Entrada · 1");
    await expect(filas(page).first()).toContainText("pedido.txt");
    await expect(filas(page).first()).toContainText("Pedidos");
    await page.locator('[data-pestana="budgets"]').click();
    await expect(filas(page)).toHaveText([/presupuesto_marzo\.xlsx/]);
    await page.locator('[data-pestana="all"]').click();
    await page.getByPlaceholder("Buscar por nombre, extensión o ruta…").fill(".PDF");
    await expect(filas(page)).toHaveCount(1);
    await page.getByPlaceholder("Buscar por nombre, extensión o ruta…").fill("");
    await page.locator('[data-pestana="session"]').click();

    const fila = (nombre: string) => filas(page).filter({ hasText: nombre });
    await fila("carta.docx").click();
    await expect(page.locator("[data-previa-docx]")).toContainText("Hola desde la carta");
    expect((await llamadas(page, "open_file_with_system")).length).toBe(0);

    await fila("informe.pdf").click();
    const pdf = page.locator("[data-previa-pdf]");
    await expect(pdf).toHaveAttribute("type", "application/pdf");
    await expect(pdf).toHaveAttribute("src", /^blob:/);

    await fila("informe.html").click();
    const marco = page.frameLocator("[data-documento-agente]");
    await expect(marco.locator("h1")).toHaveCSS("color", "rgb(1, 2, 3)");
    await expect.poll(() => marco.locator("#logo").evaluate((i: HTMLImageElement) => i.naturalWidth)).toBe(2);
    await expect(marco.locator("#fuera")).toHaveAttribute("src", "data:,");
    await expect(page.locator("[data-documento-incompleto]")).toBeVisible();
    const lecturas = (await llamadas(page, "fetch_media")).map((l) => l.args as { path: string; maxBytes?: number });
    expect(lecturas.find((l) => l.path === W + "informe.html")?.maxBytes).toBe(4194304);
    expect(lecturas.some((l) => l.path === W + "img/logo.png")).toBe(true);

    await fila("roto.csv").click();
    await expect(page.locator("[data-previa-error]")).toHaveText("No se pudo abrir este archivo.");

    await fila("presupuesto_marzo.xlsx").click();
    const binaria = page.locator("[data-previa-binaria]");
    await expect(binaria).toContainText("Documento binario. Recomendado abrir con la aplicación del sistema.");
    await binaria.getByRole("button", { name: "Abrir en el sistema" }).click();
    await expect.poll(async () => (await llamadas(page, "open_file_with_system")).map((l) => l.args)).toEqual([
      { path: W + "presupuesto_marzo.xlsx", filename: "presupuesto_marzo.xlsx" },
    ]);

    // Closing and reopening shows no selected file.
    await page.getByRole("button", { name: "Volver al chat" }).click();
    await expect(page.locator("[data-centro-archivos]")).toHaveCount(0);
    await page.locator('[data-vista="archivos"]').click();
    await expect(page.locator("[data-centro-sin-seleccion]")).toBeVisible();
    expect(externas).toEqual([]);
  });

  test("a file chip in a reply opens the preview drawer; Escape closes it", async ({ page, pagina }) => {
    await abrir(page, pagina);
    await page.getByText(/archivos consultados/i).click();
    const chip = page.locator("button", { hasText: "carta.docx" }).first();
    await chip.click();
    const cajon = page.locator("[data-cajon-previa]");
    await expect(cajon).toHaveAttribute("data-cajon-previa", W + "carta.docx");
    await expect(cajon.locator("[data-previa-docx]")).toContainText("Hola desde la carta");
    // The drawer takes the focus and keeps Tab inside it; closed, it gives the focus back to the chip.
    const dentro = () => cajon.evaluate((c) => c.contains(document.activeElement) && document.activeElement !== c);
    await expect.poll(dentro).toBe(true);
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
      expect(await dentro(), `Tab ${i + 1}`).toBe(true);
    }
    await page.keyboard.press("Escape");
    await expect(cajon).toHaveCount(0);
    await expect(chip).toBeFocused();
  });
});

const HOSTIL = `<!doctype html><html><body><h1 id="r">...</h1>
<iframe id="puesto" src="about:blank"></iframe>
<script>
  const r = [];
  const intento = (n, f) => { try { f(); r.push(n + ":hecho"); } catch (e) { r.push(n + ":bloqueado"); } };
  intento("ipc-parent", () => parent.__KAV_IPC__.invoke("logout"));
  intento("ipc-top", () => top.__KAV_IPC__.invoke("logout"));
  intento("webkit", () => window.webkit.messageHandlers.ipc.postMessage({cmd: "logout"}));
  intento("top-location", () => { top.location.href = "about:blank#secuestrada"; });
  intento("open", () => { if (!window.open("about:blank", "_blank")) throw new Error("no"); });
  intento("iframe", () => {
    const f = document.createElement("iframe");
    document.body.appendChild(f);
    document.body.insertAdjacentHTML("beforeend", "<iframe id=otro></iframe><object data=x></object>");
    if (document.querySelector("iframe, object, embed")) return;
    throw new Error("sin marco");
  });
  intento("rtc", () => new RTCPeerConnection());
  try { fetch("http://127.0.0.1:9/robo").catch(() => {}); } catch (e) {}
  new Image().src = "http://127.0.0.1:9/pixel";
  document.getElementById("r").textContent = r.join(" ");
</script></body></html>`;

test("a hostile agent document can do nothing outside its frame", async ({ page, pagina }) => {
  const fuera: string[] = [];
  // Chromium reports a request its content policy stopped as failed with "csp": that one never left.
  page.on("requestfailed", (r) => {
    if (r.url().includes("127.0.0.1:9/") && r.failure()?.errorText !== "csp") fuera.push(r.url());
  });
  page.on("requestfinished", (r) => {
    if (r.url().includes("127.0.0.1:9/")) fuera.push(r.url());
  });
  await abrir(page, pagina);
  const antes = page.url();
  await page.evaluate((html) => window.dispatchEvent(new CustomEvent("kav:show-visual", { detail: { html } })), HOSTIL);
  const marco = page.frameLocator("[data-lienzo] [data-documento-agente]");
  const resultado = marco.locator("#r");
  await expect(resultado).toContainText("rtc:");
  const texto = (await resultado.textContent()) ?? "";
  for (const intento of ["ipc-parent", "ipc-top", "webkit", "top-location", "open", "iframe", "rtc"]) {
    expect(texto, intento).toContain(`${intento}:bloqueado`);
  }
  await expect(marco.locator("iframe, object, embed")).toHaveCount(0);
  expect(page.url()).toBe(antes);
  expect(page.context().pages()).toHaveLength(1);
  expect(await llamadas(page, "logout")).toEqual([]);
  expect(fuera).toEqual([]);
  await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  await expect(page.locator("[data-lienzo]")).toBeVisible();
});

test("a wide document is measured inside its frame and scaled to fit, or shown at its size", async ({ page, pagina }) => {
  await abrir(page, pagina);
  const html = `<!doctype html><html><body style="margin:0"><div style="width:1800px;height:50px;background:linear-gradient(90deg,red,blue)">ancho</div></body></html>`;
  await page.evaluate((h) => window.dispatchEvent(new CustomEvent("kav:show-visual", { detail: { html: h } })), html);
  const marco = page.locator("[data-lienzo] [data-documento-agente]");
  await expect.poll(async () => Number(await marco.getAttribute("data-escala"))).toBeLessThan(1);
  const { escala, caja, ancho } = await marco.evaluate((f: HTMLIFrameElement) => ({
    escala: Number(f.dataset.escala),
    caja: f.parentElement!.clientWidth,
    ancho: f.getBoundingClientRect().width,
  }));
  expect(escala).toBeCloseTo(caja / 1800, 3);
  expect(ancho).toBeCloseTo(caja, 0);
  await page.getByRole("button", { name: "Tamaño original" }).click();
  await expect(marco).toHaveAttribute("data-escala", "1");
  await expect(page.getByRole("button", { name: "Ajustar al ancho" })).toBeVisible();
  expect(await marco.evaluate((f) => f.parentElement!.scrollWidth)).toBeGreaterThanOrEqual(1800);
});

test("the chart library is loaded only for a document that uses it, and draws inside the frame", async ({ page, pagina }) => {
  const trozos: string[] = [];
  page.on("request", (r) => {
    if (r.url().includes("fuenteGraficos")) trozos.push(r.url());
  });
  await abrir(page, pagina);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("kav:show-visual", { detail: { html: "<p id=p>sin gráficos</p>" } })));
  await expect(page.frameLocator("[data-lienzo] [data-documento-agente]").locator("#p")).toHaveText("sin gráficos");
  expect(trozos).toEqual([]);
  await page.keyboard.press("Escape");

  const html = `<div id="g" style="width:320px;height:200px"></div><script>
    const g = document.getElementById("g");
    const c = echarts.init(g);
    c.setOption({ color: [getComputedStyle(document.documentElement).getPropertyValue("--kav-chart-2").trim()],
      xAxis: { data: ["a", "b"] }, yAxis: {}, series: [{ type: "bar", data: [1, 2] }] });
    g.dataset.dibujado = "1";
  </script>`;
  await page.evaluate((h) => window.dispatchEvent(new CustomEvent("kav:show-visual", { detail: { html: h } })), html);
  const g = page.frameLocator("[data-lienzo] [data-documento-agente]").locator("#g");
  await expect(g).toHaveAttribute("data-dibujado", "1");
  await expect(g.locator("canvas")).toHaveCount(1);
  expect(trozos).toHaveLength(1);
});

test("on a narrow window the list gives way to the preview and comes back", async ({ page, pagina }) => {
  await page.setViewportSize({ width: 760, height: 800 });
  await abrir(page, pagina);
  await page.locator('[data-vista="archivos"]').click();
  await expect(filas(page)).toHaveCount(5);
  await expect(page.locator("[data-centro-sin-seleccion]")).toHaveCount(0);
  await filas(page).filter({ hasText: "informe.html" }).click();
  await expect(page.locator("[data-centro-lista]")).toHaveCount(0);
  await expect(page.locator("[data-centro-previa]")).toBeVisible();
  await expect(page.getByRole("button", { name: "Ver en pantalla completa" })).toHaveCount(0);
  await page.getByRole("button", { name: "Volver a la lista" }).click();
  await expect(filas(page)).toHaveCount(5);
});

test("on a wide window the preview goes full screen and closing it clears the choice", async ({ page, pagina }) => {
  await abrir(page, pagina);
  await page.locator('[data-vista="archivos"]').click();
  await filas(page).filter({ hasText: "carta.docx" }).click();
  await expect(page.locator("[data-previa-docx]")).toBeVisible();
  await page.getByRole("button", { name: "Ver en pantalla completa" }).click();
  await expect(page.locator("[data-centro-lista]")).toHaveCount(0);
  await page.getByRole("button", { name: "Volver a la vista dividida" }).click();
  await expect(page.locator("[data-centro-lista]")).toBeVisible();
  await page.getByRole("button", { name: "Cerrar previsualización" }).click();
  await expect(page.locator("[data-centro-sin-seleccion]")).toBeVisible();
});

test("the tag filter shows the tags in use with their counts and narrows the list", async ({ page, pagina }) => {
  const creada = new Date().toISOString();
  await abrir(page, pagina, {
    tags: [
      { id: "urgente", name: "Urgente", color: "#f43f5e", icon: "🔥", created_at: creada },
      { id: "cliente", name: "Cliente", color: "#3b82f6", icon: "👤", created_at: creada },
      { id: "vacia", name: "Sin uso", color: "#64748b", icon: "🏷️", created_at: creada },
    ],
    session_tags: {},
    // Two files tagged, one with two tags; a tag with no file gets no chip.
    file_tags: { [W + "carta.docx"]: ["urgente", "cliente"], [W + "informe.pdf"]: ["urgente"] },
    archived_session_ids: [],
    pinned_session_ids: [],
  });
  await page.locator('[data-vista="archivos"]').click();
  const fila = page.locator("[data-centro-etiquetas]");
  await expect(fila.locator('[data-pestana="tag-urgente"]')).toContainText("2");
  await expect(fila.locator('[data-pestana="tag-cliente"]')).toContainText("1");
  await expect(fila.locator('[data-pestana="tag-vacia"]')).toHaveCount(0);
  await fila.locator('[data-pestana="tag-urgente"]').click();
  await expect(filas(page)).toHaveText([/carta\.docx/, /informe\.pdf/]);
  await fila.locator('[data-pestana="tag-cliente"]').click();
  await expect(filas(page)).toHaveText([/carta\.docx/]);
  await fila.getByRole("tab", { name: "Todos" }).click();
  await expect(filas(page)).toHaveCount(5);
});
