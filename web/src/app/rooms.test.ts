// The rooms of the sources and who may enter which. platform/ (the host, languages, query client,
// theme, storage) and ui/ (shared interface pieces) serve everyone and know no feature; a feature
// under features/<name>/ reaches another one only through that feature's index.ts, or by loading
// one of the lazily loaded screens by its path; app/ (entry, routes, gates) wires the features and
// nothing imports it. test/ holds the tests' fakes and, like the platform, knows no feature.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";

const RAIZ = join(import.meta.dirname, "..");

// Screens and modules the bundle loads on first use, each in a chunk of its own name.
const PEREZOSOS = new Set([
  "ChatView",
  "SettingsModal",
  "SettingsView",
  "LoginView",
  "OnboardingView",
  "AsistentePrimerUsoView",
  "AvatarWidgetView",
  "AvatarWidget",
  "NotesPanel",
  "KanbanPanel",
  "VaultPanel",
  "CronManagerModal",
  "CatalogoIntegraciones",
  "BibliotecaRecetas",
  "PantallaReceta",
  "FileCenterModal",
  "FilePreview",
  "FilePreviewDrawer",
  "VisualCanvas",
  "useDocumentoLienzo",
]);

type Tipo = "estatico" | "dinamico" | "mock";
const FORMAS: [RegExp, Tipo][] = [
  [/\b(?:import|export)\b[^;'"`]*?\bfrom\s*["']([^"'\n]+)["']/g, "estatico"],
  [/^\s*import\s*["']([^"'\n]+)["']/gm, "estatico"],
  [/@import\s+(?:url\()?\s*["']([^"'\n]+)["']/g, "estatico"],
  [/\bimport\s*\(\s*(?:\/\*[^*]*\*\/\s*)?["'`]([^"'`\n]+)["'`]/g, "dinamico"],
  [/\bvi\.(?:mock|doMock|unmock|importActual)\s*(?:<[^>]*>)?\s*\(\s*["'`]([^"'`\n]+)["'`]/g, "mock"],
];

/** Every module specifier a source names, with how it names it. */
export function especificadores(codigo: string): { espec: string; tipo: Tipo }[] {
  return FORMAS.flatMap(([forma, tipo]) => [...codigo.matchAll(forma)].map((m) => ({ espec: m[1], tipo })));
}

const EXTENSIONES = ["", ".ts", ".tsx", ".js", ".jsx", ".mjs", ".json", ".css", "/index.ts", "/index.tsx"];

function sala(ruta: string): string {
  const [primera, segunda] = ruta.split("/");
  if (primera === "features") return `features/${segunda}`;
  return ruta.includes("/") ? primera : "(raíz)";
}

/**
 * The imports that break the rooms' rule, as "file: specifier (why)". `fuentes` maps each path
 * under the sources' root ("features/chat/ChatView.tsx") to its text.
 */
export function infracciones(fuentes: Map<string, string>): string[] {
  const out: string[] = [];
  for (const [ruta, codigo] of fuentes) {
    const de = sala(ruta);
    for (const { espec, tipo } of especificadores(codigo)) {
      if (!espec.startsWith(".")) continue;
      const base = posix.normalize(posix.join(posix.dirname(ruta), espec.replace(/[?#].*$/, "")));
      const destino = EXTENSIONES.map((e) => base + e).find((c) => fuentes.has(c));
      if (!destino) {
        out.push(`${ruta}: ${espec} (names no source)`);
        continue;
      }
      const a = sala(destino);
      if (a === de) continue;
      const haciaFeature = a.startsWith("features/");
      if (a === "app") out.push(`${ruta}: ${espec} (only the app reaches into the app)`);
      else if ((de === "platform" || de === "ui" || de === "test") && haciaFeature)
        out.push(`${ruta}: ${espec} (${de} knows no feature)`);
      else if (de.startsWith("features/") && haciaFeature) {
        const publica = destino === `${a}/index.ts` || destino === `${a}/index.tsx`;
        const perezosa = tipo === "dinamico" && PEREZOSOS.has(posix.basename(destino).replace(/\.[^.]+$/, ""));
        if (!publica && !perezosa) out.push(`${ruta}: ${espec} (inside ${a}; use its index.ts)`);
      }
    }
  }
  return out;
}

function leerFuentes(): Map<string, string> {
  const fuentes = new Map<string, string>();
  const recorrer = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const ruta = join(dir, e.name);
      if (e.isDirectory()) recorrer(ruta);
      else fuentes.set(relative(RAIZ, ruta).split(sep).join("/"), /\.(tsx?|jsx?|mjs|css)$/.test(e.name) ? readFileSync(ruta, "utf8") : "");
    }
  };
  recorrer(RAIZ);
  return fuentes;
}

describe("the rooms of the sources", () => {
  it("every import of the sources keeps to the rooms' rule", () => {
    const fuentes = leerFuentes();
    // This file's own samples below are text, not imports.
    fuentes.set(relative(RAIZ, import.meta.filename).split(sep).join("/"), "");
    // The scan sees the sources: the rooms are there and the chat screen names its pieces.
    expect([...fuentes.keys()].filter((r) => r.endsWith("/index.ts") && r.split("/").length === 3).length).toBeGreaterThan(5);
    expect(especificadores(fuentes.get("features/chat/ChatView.tsx")!).length).toBeGreaterThan(20);
    expect(infracciones(fuentes)).toEqual([]);
  });

  it("the scan reads each form of import", () => {
    const codigo = [
      `import a from "./a";`,
      `import { b,`,
      `  c } from "./b";`,
      `import type { T } from "./t";`,
      `export { d } from "./d";`,
      `export * from "./e";`,
      `import "./f.css";`,
      `const g = lazy(() => import("./g"));`,
      `vi.mock("./h", () => ({}));`,
      `const i = await vi.importActual<typeof import("./i")>("./i");`,
      `@import "./j.css";`,
      `import k from "./k.js?raw";`,
    ].join("\n");
    expect(especificadores(codigo).map((e) => e.espec).sort()).toEqual(
      ["./a", "./b", "./t", "./d", "./e", "./f.css", "./g", "./h", "./i", "./i", "./j.css", "./k.js?raw"].sort(),
    );
  });

  it("each way of breaking the rule is told, with its file and specifier", () => {
    const fuentes = new Map([
      ["app/App.tsx", `import { x } from "../features/notes/bandeja";\nconst C = lazy(() => import("../features/chat/ChatView"));`],
      ["platform/cliente.ts", `import { y } from "../features/chat";`],
      ["ui/Boton.tsx", `import { z } from "../app/App";`],
      ["test/puente.ts", `vi.mock("../features/notes/bandeja");`],
      ["features/chat/ChatView.tsx", `import { b } from "../notes/bandeja";\nimport { n } from "../notes";\nconst K = lazy(() => import("../notes/KanbanPanel"));\nimport { ok } from "./propio";`],
      ["features/chat/propio.ts", `import { k } from "../notes/KanbanPanel";\nconst m = () => import("../notes/bandeja");\nimport { e } from "../../ui/Boton";`],
      ["features/chat/perdido.ts", `import { q } from "./no-esta";`],
      ["features/chat/index.ts", `export { y } from "./propio";`],
      ["features/notes/index.ts", `export { b } from "./bandeja";`],
      ["features/notes/bandeja.ts", `import { y } from "../chat/index";`],
      ["features/notes/KanbanPanel.tsx", ``],
    ]);
    expect(infracciones(fuentes)).toEqual([
      "platform/cliente.ts: ../features/chat (platform knows no feature)",
      "ui/Boton.tsx: ../app/App (only the app reaches into the app)",
      "test/puente.ts: ../features/notes/bandeja (test knows no feature)",
      "features/chat/ChatView.tsx: ../notes/bandeja (inside features/notes; use its index.ts)",
      "features/chat/propio.ts: ../notes/KanbanPanel (inside features/notes; use its index.ts)",
      "features/chat/propio.ts: ../notes/bandeja (inside features/notes; use its index.ts)",
      "features/chat/perdido.ts: ./no-esta (names no source)",
    ]);
  });
});
