import { defineConfig } from "vitest/config";
import type { Plugin, Rollup } from "vite";
import { posix } from "node:path";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

/**
 * The bundler keeps its helpers for CommonJS modules (the interface library among them) in a
 * chunk of their own that the entry imports. The engine asks for that chunk only once it has
 * read the whole entry, and the entry cannot run before it is in: in the program's window that
 * second request held the start back by about 60 ms. The helpers go at the top of the entry
 * instead, and every other chunk takes them from the entry, which it already imports.
 * The files keep the names the bundler gave them: the rewrite follows from what their hashes
 * already cover (a chunk's own code, with the names of the helpers' chunk and of the entry),
 * so a name still stands for one content.
 */
function ayudantesEnLaEntrada(): Plugin {
  const PREFIJO = "__kavAyudante_";
  const importacion = (archivo: string) =>
    new RegExp(`import\\s*\\{([^}]*)\\}\\s*from\\s*["']\\./${posix.basename(archivo).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}["'];?`);
  // An import or export list: "a as b" gives the name on the left and the one on the right;
  // a bare "a" is both.
  const nombres = (lista: string) =>
    lista
      .split(",")
      .map((s) => s.trim())
      .filter(Boolean)
      .map((s) => {
        const [izquierda, , derecha = izquierda] = s.split(/\s+/);
        return { izquierda, derecha };
      });
  // A line put in front of a chunk moves its source map down one line.
  const lineaDelante = (paquete: Rollup.OutputBundle, archivo: string, linea: string, chunk: Rollup.OutputChunk) => {
    chunk.code = linea + "\n" + chunk.code;
    const mapa = paquete[archivo + ".map"];
    if (mapa?.type === "asset" && typeof mapa.source === "string") {
      const m = JSON.parse(mapa.source);
      m.mappings = ";" + m.mappings;
      mapa.source = JSON.stringify(m);
    }
    if (chunk.map) chunk.map.mappings = ";" + chunk.map.mappings;
  };
  return {
    name: "kav:ayudantes-en-la-entrada",
    apply: "build",
    generateBundle(_opciones, paquete) {
      const chunks = Object.values(paquete).filter((c): c is Rollup.OutputChunk => c.type === "chunk");
      const entrada = chunks.find((c) => c.isEntry && !(c.facadeModuleId ?? "").endsWith(ADELANTO));
      const ayudantes = chunks.find((c) => c.name === "rolldown-runtime" && !c.isEntry && c.imports.length === 0);
      if (!entrada || !ayudantes || !entrada.imports.includes(ayudantes.fileName)) return;
      const cuerpo = /^([\s\S]*?)export\s*\{([^}]*)\};?\s*(?:\/\/# sourceMappingURL=\S*\s*)?$/.exec(ayudantes.code);
      if (!cuerpo) return this.error(`${ayudantes.fileName}: no export list at its end`);
      const exportados = nombres(cuerpo[2]);
      const patron = importacion(ayudantes.fileName);

      // The entry: the helpers run first, under names of their own, then its old import's
      // bindings; the import itself is blanked so the columns of its first line stay put.
      const enLaEntrada = patron.exec(entrada.code);
      if (!enLaEntrada) return this.error(`${entrada.fileName}: its import of ${ayudantes.fileName} was not found`);
      const ligaduras = nombres(enLaEntrada[1]).map((n) => `${n.derecha}=${PREFIJO}${n.izquierda}`);
      const prologo =
        `const{${exportados.map((e) => `${e.derecha}:${PREFIJO}${e.derecha}`).join(",")}}=(()=>{${cuerpo[1]};` +
        `return{${exportados.map((e) => `${e.derecha}:${e.izquierda}`).join(",")}}})();` +
        (ligaduras.length ? `const ${ligaduras.join(",")};` : "");
      entrada.code = entrada.code.replace(patron, (t: string) => " ".repeat(t.length));
      lineaDelante(paquete, entrada.fileName, prologo, entrada);
      const fin = /\n?\/\/# sourceMappingURL=\S*\s*$/.exec(entrada.code);
      const exportar = `\nexport{${exportados.map((e) => `${PREFIJO}${e.derecha}`).join(",")}};`;
      entrada.code = fin ? entrada.code.slice(0, fin.index) + exportar + entrada.code.slice(fin.index) : entrada.code + exportar;
      entrada.imports = entrada.imports.filter((i: string) => i !== ayudantes.fileName);

      // Every other chunk imports the helpers from the entry.
      for (const c of chunks) {
        if (c === entrada || c === ayudantes || !c.imports.includes(ayudantes.fileName)) continue;
        const m = patron.exec(c.code);
        if (!m) return this.error(`${c.fileName}: its import of ${ayudantes.fileName} was not found`);
        let ruta = posix.relative(posix.dirname(c.fileName), entrada.fileName);
        if (!ruta.startsWith(".")) ruta = "./" + ruta;
        const lista = nombres(m[1]).map((n) => `${PREFIJO}${n.izquierda} as ${n.derecha}`);
        c.code = c.code.replace(patron, (t: string) => " ".repeat(t.length));
        lineaDelante(paquete, c.fileName, `import{${lista.join(",")}}from"${ruta}";`, c);
        c.imports = [...new Set(c.imports.map((i: string) => (i === ayudantes.fileName ? entrada.fileName : i)))];
      }
      for (const c of chunks)
        if (c !== ayudantes && c.code.includes(posix.basename(ayudantes.fileName)))
          return this.error(`${c.fileName} still refers to ${ayudantes.fileName}`);
      delete paquete[ayudantes.fileName];
      delete paquete[ayudantes.fileName + ".map"];
    },
  };
}

/**
 * The first screen's module starts loading while the entry is still being read: `adelanto.ts`
 * is an entry of its own that imports nothing, named in the page after the main entry (which is
 * still asked for first) and run as soon as it is in. The build writes into it each screen's
 * module file (the modules App.tsx loads apart), in place of its placeholder.
 */
const ADELANTO = "src/app/adelanto.ts";
const MODULOS_DE_PANTALLA: Record<string, string> = {
  onboarding: "src/features/onboarding/OnboardingView.tsx",
  login: "src/features/onboarding/LoginView.tsx",
  chat: "src/features/chat/ChatView.tsx",
  settings: "src/features/app-settings/SettingsView.tsx",
};
function adelantoEnLaPagina(): Plugin {
  const esEl = (c: Rollup.OutputChunk, ruta: string) => (c.facadeModuleId ?? "").endsWith(ruta);
  return {
    name: "kav:adelanto-en-la-pagina",
    apply: "build",
    generateBundle(_opciones, paquete) {
      const chunks = Object.values(paquete).filter((c): c is Rollup.OutputChunk => c.type === "chunk");
      const adelanto = chunks.find((c) => c.isEntry && esEl(c, ADELANTO));
      if (!adelanto) return this.error(`${ADELANTO} was not built as an entry`);
      const archivos: Record<string, string> = {};
      for (const [pantalla, ruta] of Object.entries(MODULOS_DE_PANTALLA)) {
        const chunk = chunks.find((c) => c.isDynamicEntry && esEl(c, ruta));
        if (!chunk) return this.error(`no chunk of its own for ${ruta}`);
        archivos[pantalla] = "/" + chunk.fileName;
      }
      const marca = /(["'`])__KAV_MODULOS_DE_PANTALLA__\1/;
      if (!marca.test(adelanto.code)) return this.error(`${adelanto.fileName}: its placeholder was not found`);
      adelanto.code = adelanto.code.replace(marca, () => JSON.stringify(JSON.stringify(archivos)));
      if (adelanto.imports.length > 0 || adelanto.dynamicImports.length > 0)
        return this.error(`${adelanto.fileName} imports ${[...adelanto.imports, ...adelanto.dynamicImports].join(", ")}: it must run alone`);
    },
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c): c is Rollup.OutputChunk => c.type === "chunk" && c.isEntry && esEl(c, ADELANTO),
        );
        if (!chunk) throw new Error(`${ADELANTO} was not built as an entry`);
        return [{ tag: "script", attrs: { type: "module", async: true, src: "/" + chunk.fileName }, injectTo: "head" }];
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), ayudantesEnLaEntrada(), adelantoEnLaPagina()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The native side serves every file from its own table; one file per chunk keeps lookups exact.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    // The engine does not reuse a preloaded module for its import from the interface
    // scheme: every preload link was a second request for the same file. Served from
    // memory, the imports themselves are fast enough to find without hints.
    modulePreload: false,
    rolldownOptions: {
      input: { index: "index.html", adelanto: ADELANTO },
      // A feature's index only passes on what the others use. Taking one name through it must not
      // bring in, with their top-level code, the modules behind its other names: the chunks stay
      // those of the imports made straight to the module.
      treeshake: { moduleSideEffects: [{ test: /\/src\/features\/[^/]+\/index\.ts$/, sideEffects: false }] },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A first import of the language bundles is transformed on the spot: seconds on a busy machine,
    // and a file of many rendered screens shares the cores with every other file. The limit is
    // there to end a hung test, not to time one.
    testTimeout: 60_000,
  },
});
