// A small static server for the built page, one per test worker, on a free local port.
import { test as base } from "@playwright/test";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

// KAV_E2E_DIST serves another build of the page, so that two builds can be tried side by side.
export const DIST = resolve(process.env.KAV_E2E_DIST ?? resolve(import.meta.dirname, "..", "dist"));
const TIPOS: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

function servir(): Promise<{ server: Server; url: string }> {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("web/dist is missing: run the build first");
  const server = createServer((req, res) => {
    const ruta = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const archivo = normalize(join(DIST, ruta === "/" ? "index.html" : ruta));
    if (!archivo.startsWith(DIST) || !existsSync(archivo) || !statSync(archivo).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TIPOS[extname(archivo)] ?? "application/octet-stream" });
    createReadStream(archivo).pipe(res);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => {
      const dir = server.address();
      ok({ server, url: `http://127.0.0.1:${typeof dir === "object" && dir ? dir.port : 0}` });
    }),
  );
}

export const test = base.extend<{ pagina: string }, { servidor: string }>({
  servidor: [
    async ({}, usar) => {
      const { server, url } = await servir();
      await usar(url);
      await new Promise((ok) => server.close(ok));
    },
    { scope: "worker" },
  ],
  pagina: async ({ servidor }, usar) => {
    await usar(servidor);
  },
});

export { expect } from "@playwright/test";
