// Files in an agent's reply, as the user meets them: a link to a file in a sub-folder opens that
// file, a "MEDIA:" file too large to hold in the page still downloads, smaller ones are shown
// from local addresses (not Base64 text kept in the page), an audio given once shows one player,
// the generated image downloads under its own kind of name and the consulted files read as a
// count with an icon per file.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const W = "/opt/data/work/";
// A 2×2 red PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDK+mmyAAAAABJRU5ErkJggg==";
// A silent WAV of a few samples.
const WAV = Buffer.concat([
  Buffer.from("RIFF"), Buffer.from([44, 0, 0, 0]), Buffer.from("WAVEfmt "), Buffer.from([16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0]),
  Buffer.from("data"), Buffer.from([8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]),
]).toString("base64");

const ARCHIVOS = {
  [W + "outputs/2025/marzo/informe.txt"]: { content_type: "text/plain", base64: Buffer.from("informe de marzo").toString("base64") },
  [W + "outputs/grafico.png"]: { content_type: "image/png", base64: PNG },
  [W + "outputs/resumen.wav"]: { content_type: "audio/wav", base64: WAV },
  [W + "outputs/a.csv"]: { content_type: "text/csv", base64: "YQ==" },
  [W + "outputs/b.pdf"]: { content_type: "application/pdf", base64: "YQ==" },
  [W + "outputs/c.docx"]: { content_type: "application/octet-stream", base64: "YQ==" },
};
// Past the native side's cap: only the download (to the disk) can take it.
const ENORME = W + "outputs/video-largo.mp3";

const RESPUESTA = [
  `El informe está en [/opt/data/work/outputs/2025/marzo/informe.txt](${W}outputs/2025/marzo/informe.txt).`,
  `MEDIA:${W}outputs/grafico.png`,
  `Escúchalo: MEDIA:${W}outputs/resumen.wav`,
  `Y el largo: MEDIA:${ENORME}`,
  `El PDF: MEDIA:${W}outputs/b.pdf`,
  `Consulté ${W}outputs/a.csv, ${W}outputs/b.pdf y ${W}outputs/c.docx.`,
].join("\n\n");

async function abrir(page: Page, pagina: string) {
  await abrirChat(page, pagina, {
    ruta: "/chat/s1",
    sesiones: [{ id: "s1", title: "Informes", updated_at: new Date().toISOString() }],
    mensajes: { s1: [{ id: "u1", role: "user", content: "Prepáralo" }, { id: "a1", role: "assistant", content: RESPUESTA }] },
    guion: {
      politica_retencion: { ok: null },
      open_file_with_system: { ok: true },
      save_file_to_downloads: { js: `return {ruta: "/home/ana/Descargas/" + args.filename, nombre: args.filename, en_descargas: true};` },
      fetch_media: {
        js: `if (args.path === ${JSON.stringify(ENORME)}) throw {kind: "internal", message: "internal error: html_resource_limit"};
             const a = (${JSON.stringify(ARCHIVOS)})[args.path];
             if (!a) throw {kind: "gateway_response", message: "gateway returned 404: not found"};
             if (args.maxBytes && a.base64.length * 3 / 4 > args.maxBytes) throw {kind: "internal", message: "internal error: html_resource_limit"};
             return a;`,
      },
    },
  });
}

test("files in a reply: links, media, downloads and the consulted files", async ({ page, pagina }) => {
  test.setTimeout(90_000);
  await abrir(page, pagina);
  const respuesta = page.locator('[data-mensaje="a1"]');
  await expect(respuesta).toBeVisible();

  // The link reads the file's name and opens the file in its sub-folder.
  const enlace = respuesta.getByRole("button", { name: "informe.txt" }).or(respuesta.getByTitle("Descargar o ver el archivo")).first();
  await expect(enlace).toHaveText("informe.txt");
  await enlace.click();
  await expect(page.locator("[data-cajon-previa]")).toHaveAttribute("data-cajon-previa", W + "outputs/2025/marzo/informe.txt");
  await expect(page.locator("[data-cajon-previa]")).toContainText("informe de marzo");
  await page.keyboard.press("Escape");

  // One player for the audio given once; the image and the audio play from local addresses.
  await expect(respuesta.locator("[data-audio]")).toHaveCount(1);
  await expect(respuesta.locator("[data-audio] audio")).toHaveAttribute("src", /^blob:/);
  const imagen = respuesta.locator('[data-imagen-generada="lista"] img');
  await expect(imagen).toHaveAttribute("src", /^blob:/);

  // The generated image downloads as "generated-" + milliseconds + ".png".
  const antes = Date.now();
  await respuesta.getByRole("button", { name: "Descargar imagen" }).click();
  await expect.poll(async () => (await llamadas(page, "save_file_to_downloads")).length).toBe(1);
  const imagenGuardada = (await llamadas(page, "save_file_to_downloads"))[0].args as { path: string; filename: string };
  expect(imagenGuardada.path).toBe(W + "outputs/grafico.png");
  const ms = Number(/^generated-(\d+)\.png$/.exec(imagenGuardada.filename)?.[1]);
  expect(ms).toBeGreaterThanOrEqual(antes);
  expect(ms).toBeLessThanOrEqual(Date.now());

  // The file too large for the page still offers its download, which the native side streams.
  const grande = respuesta.locator("[data-tarjeta-archivo]", { hasText: "video-largo.mp3" });
  await expect(grande).toBeVisible();
  await expect(respuesta.locator(`[data-medio-fallido="${ENORME}"]`)).toHaveCount(0);
  await grande.getByRole("button", { name: "Descargar" }).click();
  await expect.poll(async () => (await llamadas(page, "save_file_to_downloads")).map((l) => (l.args as { path: string }).path)).toEqual([
    W + "outputs/grafico.png",
    ENORME,
  ]);
  // A document given as "MEDIA:" gets its card, and is only checked for being there, not read.
  await expect(respuesta.locator("[data-tarjeta-archivo]", { hasText: "b.pdf" })).toBeVisible();
  const lecturas = (await llamadas(page, "fetch_media")).map((l) => l.args as { path: string; maxBytes?: number });
  expect(lecturas.filter((l) => l.path.endsWith("b.pdf"))).toEqual([{ path: W + "outputs/b.pdf", maxBytes: 1 }]);

  // The consulted files: the count first, and an icon on every file.
  const chip = respuesta.getByRole("button", { name: "5 archivos consultados" });
  await expect(chip).toBeVisible();
  await chip.click();
  const consultados = respuesta.locator("[data-archivo-consultado]");
  await expect(consultados).toHaveCount(5);
  for (let i = 0; i < 5; i++) await expect(consultados.nth(i).locator("button").first().locator("svg")).toHaveCount(1);
});
