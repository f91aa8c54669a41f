// The rooms of the sources and who may enter which. platform/ (the host, languages, query client,
// theme, storage) and ui/ (shared interface pieces) serve everyone and know no feature; a feature
// under features/<name>/ reaches another one only through that feature's index.ts, or by loading
// one of the lazily loaded screens by its path, and a test may also use another feature's test
// set-up (*TestSetup.ts); app/ (entry, routes, gates) wires the features and nothing imports it.
// test/ holds the tests' fakes and, like the platform, knows no feature.
//
// The features form a tree: no feature reaches, through others, back to itself. Every import the
// scan reads counts as an edge, in every file, tests included: static imports and re-exports
// (type-only ones too), lazy import() and vi.mock. A type or a test still binds the two features'
// code to each other, and a lazily loaded screen is still code the loader depends on. What both
// ends of a cycle need goes down to a feature they both use (features/conversations/ holds the
// chat's parts that others use) or to ui/ and platform/; only app/ loads screens from above.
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

/** Every module specifier a source names, with how it names it and the line it starts on. */
export function especificadores(codigo: string): { espec: string; tipo: Tipo; linea: number }[] {
  const lineaDe = (i: number) => codigo.slice(0, i).split("\n").length;
  return FORMAS.flatMap(([forma, tipo]) =>
    [...codigo.matchAll(forma)].map((m) => ({ espec: m[1], tipo, linea: lineaDe(m.index + m[0].length - m[0].trimStart().length) })),
  );
}

const EXTENSIONES = ["", ".ts", ".tsx", ".js", ".jsx", ".mjs", ".json", ".css", "/index.ts", "/index.tsx"];

function sala(ruta: string): string {
  const [primera, segunda] = ruta.split("/");
  if (primera === "features") return `features/${segunda}`;
  return ruta.includes("/") ? primera : "(raíz)";
}

/** The source a relative specifier names, or undefined. */
function destinoDe(fuentes: Map<string, string>, ruta: string, espec: string): string | undefined {
  const base = posix.normalize(posix.join(posix.dirname(ruta), espec.replace(/[?#].*$/, "")));
  return EXTENSIONES.map((e) => base + e).find((c) => fuentes.has(c));
}

const esPrueba = (ruta: string) => /\.test\.[jt]sx?$/.test(ruta) || /TestSetup\.[jt]sx?$/.test(ruta);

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
      const destino = destinoDe(fuentes, ruta, espec);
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
        const preparacion = esPrueba(ruta) && /TestSetup\.[jt]sx?$/.test(destino);
        if (!publica && !perezosa && !preparacion) out.push(`${ruta}: ${espec} (inside ${a}; use its index.ts)`);
      }
    }
  }
  return out;
}

/**
 * Which feature imports which, each edge with the first place that makes it ("file:line", the
 * files in path order). Features are named by their folder ("chat").
 */
export function aristas(fuentes: Map<string, string>): Map<string, Map<string, string>> {
  const grafo = new Map<string, Map<string, string>>();
  for (const ruta of [...fuentes.keys()].sort()) {
    const de = sala(ruta);
    if (!de.startsWith("features/")) continue;
    for (const { espec, linea } of especificadores(fuentes.get(ruta)!).sort((x, y) => x.linea - y.linea)) {
      if (!espec.startsWith(".")) continue;
      const destino = destinoDe(fuentes, ruta, espec);
      const a = destino && sala(destino);
      if (!a?.startsWith("features/") || a === de) continue;
      const [origen, fin] = [de, a].map((s) => s.slice("features/".length));
      if (!grafo.has(origen)) grafo.set(origen, new Map());
      if (!grafo.get(origen)!.has(fin)) grafo.get(origen)!.set(fin, `${ruta}:${linea}`);
    }
  }
  return grafo;
}

/**
 * The import cycles between features, each as "a → b → a (a → b at file:line; b → a at
 * file:line)": for every feature caught in one, the shortest cycle through it, each cycle once.
 */
export function ciclos(fuentes: Map<string, string>): string[] {
  const grafo = aristas(fuentes);
  const vecinos = (n: string) => [...(grafo.get(n)?.keys() ?? [])].sort();
  const out = new Map<string, string>();
  for (const inicio of [...grafo.keys()].sort()) {
    // Breadth first from the feature back to itself: the first return is a shortest cycle.
    const previo = new Map<string, string>();
    const cola = [inicio];
    let cierre: string | null = null;
    for (let i = 0; i < cola.length && cierre === null; i++)
      for (const v of vecinos(cola[i])) {
        if (v === inicio) {
          cierre = cola[i];
          break;
        }
        if (!previo.has(v)) {
          previo.set(v, cola[i]);
          cola.push(v);
        }
      }
    if (cierre === null) continue;
    const camino = [cierre];
    while (camino[0] !== inicio) camino.unshift(previo.get(camino[0])!);
    // The same cycle found from another of its features is told once, from its first feature.
    const menor = camino.indexOf([...camino].sort()[0]);
    const giro = [...camino.slice(menor), ...camino.slice(0, menor)];
    const clave = giro.join(" → ");
    if (out.has(clave)) continue;
    const cerrado = [...giro, giro[0]];
    const donde = giro.map((n, k) => `${n} → ${cerrado[k + 1]} at ${grafo.get(n)!.get(cerrado[k + 1])}`);
    out.set(clave, `${cerrado.join(" → ")} (${donde.join("; ")})`);
  }
  return [...out.values()];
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

  it("the features form a tree: no feature reaches itself through the others", () => {
    const fuentes = leerFuentes();
    fuentes.set(relative(RAIZ, import.meta.filename).split(sep).join("/"), "");
    // The graph is the real one: the chat screen reaches most features, some only lazily.
    const chat = aristas(fuentes).get("chat");
    expect(chat?.size).toBeGreaterThan(8);
    expect(chat?.get("vault")).toMatch(/^features\/chat\/.+:\d+$/);
    expect(ciclos(fuentes)).toEqual([]);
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
      ["features/notes/panelTestSetup.ts", ``],
      ["features/chat/bandeja.test.tsx", `import { p } from "../notes/panelTestSetup";`],
      ["features/chat/ayuda.ts", `import { p } from "../notes/panelTestSetup";`],
    ]);
    expect(infracciones(fuentes)).toEqual([
      "platform/cliente.ts: ../features/chat (platform knows no feature)",
      "ui/Boton.tsx: ../app/App (only the app reaches into the app)",
      "test/puente.ts: ../features/notes/bandeja (test knows no feature)",
      "features/chat/ChatView.tsx: ../notes/bandeja (inside features/notes; use its index.ts)",
      "features/chat/propio.ts: ../notes/KanbanPanel (inside features/notes; use its index.ts)",
      "features/chat/propio.ts: ../notes/bandeja (inside features/notes; use its index.ts)",
      "features/chat/perdido.ts: ./no-esta (names no source)",
      "features/chat/ayuda.ts: ../notes/panelTestSetup (inside features/notes; use its index.ts)",
    ]);
  });

  it.each<[string, [string, string][], string[]]>([
    [
      "a type-only import closes a cycle of two",
      [
        ["features/avatar/index.ts", `export { c } from "./cara";`],
        ["features/avatar/cara.ts", `import type { T } from "../read-aloud";`],
        ["features/read-aloud/index.ts", `export { t } from "./tts";`],
        ["features/read-aloud/tts.ts", `// speaks\nimport { c } from "../avatar";`],
      ],
      ["avatar → read-aloud → avatar (avatar → read-aloud at features/avatar/cara.ts:1; read-aloud → avatar at features/read-aloud/tts.ts:2)"],
    ],
    [
      "a lazily loaded screen and a test's mock close a cycle of three",
      [
        ["features/chat/index.ts", ``],
        ["features/chat/ChatView.tsx", `import { ok } from "./propio";\nconst K = lazy(() => import("../notes/KanbanPanel"));`],
        ["features/chat/propio.ts", ``],
        ["features/notes/KanbanPanel.tsx", `import { b } from "../files";`],
        ["features/files/index.ts", `export { b } from "./b";`],
        ["features/files/b.ts", ``],
        ["features/files/b.test.ts", `import { it } from "vitest";\nvi.mock("../chat", () => ({}));`],
      ],
      ["chat → notes → files → chat (chat → notes at features/chat/ChatView.tsx:2; notes → files at features/notes/KanbanPanel.tsx:1; files → chat at features/files/b.test.ts:2)"],
    ],
    [
      "two cycles through one feature are both told",
      [
        ["features/chat/index.ts", ``],
        ["features/chat/a.ts", `import { n } from "../notes";\nimport { f } from "../files";`],
        ["features/notes/index.ts", `import { c } from "../chat";`],
        ["features/files/index.ts", `export { c } from "../chat";`],
      ],
      [
        "chat → files → chat (chat → files at features/chat/a.ts:2; files → chat at features/files/index.ts:1)",
        "chat → notes → chat (chat → notes at features/chat/a.ts:1; notes → chat at features/notes/index.ts:1)",
      ],
    ],
    [
      "no cycle: the app loads screens from above, two features share a lower one, a feature imports itself",
      [
        ["app/App.tsx", `import { n } from "../features/notes";\nconst C = lazy(() => import("../features/chat/ChatView"));`],
        ["features/chat/ChatView.tsx", `import { n } from "../notes";\nimport { f } from "../files";\nimport { a } from "./a";`],
        ["features/chat/a.ts", `import C from "./ChatView";`],
        ["features/files/index.ts", `export { n } from "../notes";`],
        ["features/notes/index.ts", `import { x } from "../../platform/x";`],
        ["platform/x.ts", ``],
      ],
      [],
    ],
  ])("%s", (_caso, fuentes, esperado) => {
    expect(ciclos(new Map(fuentes))).toEqual(esperado);
  });
});
