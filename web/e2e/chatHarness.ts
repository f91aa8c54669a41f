// Builds the chat engine's test page (e2e/harness) once per worker and serves it on a free
// local port, with the fake bridge of the other browser tests.
import { test as base, type Page } from "@playwright/test";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import { instalarPuenteFalso, type Guion } from "./fakeBridge";

const WEB = resolve(import.meta.dirname, "..");
const TIPOS: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

async function construir(): Promise<string> {
  const salida = mkdtempSync(join(tmpdir(), "kav-arnes-chat-"));
  await build({
    configFile: false,
    root: WEB,
    base: "/",
    logLevel: "warn",
    plugins: [react(), tailwindcss()],
    build: {
      outDir: salida,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      chunkSizeWarningLimit: 4000,
      rollupOptions: { input: join(WEB, "e2e/harness/chat.html") },
    },
  });
  return salida;
}

export const test = base.extend<object, { arnes: string }>({
  arnes: [
    async ({}, usar) => {
      const dir = await construir();
      const server = createServer((req, res) => {
        const ruta = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
        const archivo = normalize(join(dir, ruta));
        if (!archivo.startsWith(dir) || !existsSync(archivo) || !statSync(archivo).isFile()) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, { "content-type": TIPOS[extname(archivo)] ?? "application/octet-stream" });
        createReadStream(archivo).pipe(res);
      });
      const url = await new Promise<string>((ok) =>
        server.listen(0, "127.0.0.1", () => {
          const d = server.address();
          ok(`http://127.0.0.1:${typeof d === "object" && d ? d.port : 0}/e2e/harness/chat.html`);
        }),
      );
      await usar(url);
      await new Promise((ok) => server.close(ok));
      rmSync(dir, { recursive: true, force: true });
    },
    { scope: "worker", timeout: 120_000 },
  ],
});

export { expect } from "@playwright/test";

/** An agent with two conversations, reachable, and nothing running. */
export function guionChat(): Guion {
  return {
    list_sessions: { ok: [{ id: "s1", title: "Presupuesto" }, { id: "s2", title: "Facturas" }] },
    list_messages: { js: "return (estado.mensajes && estado.mensajes[args.sessionId]) || [];" },
    runtime_status: { js: "return {status: {api_reachable: estado.alcanzable !== false, api_message: 'ok'}};" },
    reanudar_runs: { ok: [] },
    streams_en_marcha: { js: "return estado.enMarcha || [];" },
    presencia_escuchar: { ok: null },
    presencia_latido: { ok: null },
    leer_acciones_pendientes: { ok: [] },
    reemplazar_conversacion_ajena: { ok: null },
    send_message: { ok: null },
    steer_stream: { ok: true },
    stop_stream: { ok: true },
    resolve_approval: { ok: null },
    decidir_accion: { ok: null },
  };
}

export async function abrirArnes(
  page: Page,
  url: string,
  o: { guion?: Guion; relojManual?: boolean; sesion?: string } = {},
) {
  if (o.relojManual) await page.addInitScript(() => ((window as { __KAV_RELOJ_MANUAL__?: boolean }).__KAV_RELOJ_MANUAL__ = true));
  await instalarPuenteFalso(page, { usuario: "ana", guion: { ...guionChat(), ...(o.guion ?? {}) } });
  await page.goto(`${url}#/chat/${o.sesion ?? "s1"}`);
  await page.locator("[data-arnes-chat]").waitFor();
}

/** Emits one stream payload of a conversation. */
export async function evento(page: Page, event: unknown, runId = "run-1", sesion = "s1") {
  await page.evaluate(
    ([n, p]) => (window as unknown as { __KAV_FAKE__: { emit(n: string, p: unknown): void } }).__KAV_FAKE__.emit(n, p),
    [`chat:stream:${sesion}`, { event, runId }] as const,
  );
}

export async function avanzarReloj(page: Page, ms: number) {
  await page.evaluate((x) => (window as unknown as { __kavReloj: { avanzar(ms: number): void } }).__kavReloj.avanzar(x), ms);
}

export async function escribirYEnviar(page: Page, texto: string) {
  await page.getByLabel("Mensaje").fill(texto);
  await page.getByRole("button", { name: "Enviar", exact: true }).click();
}
