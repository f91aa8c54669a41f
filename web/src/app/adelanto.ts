// The first moments of a start. The entry script holds most of the page's code, and nothing in
// it runs before the engine has read and compiled all of it (about 100 ms); only then does the
// start ask for the first screen's module, and that module and its own imports take as long
// again to come in. This module imports nothing, so it runs as soon as it is read: it asks at
// once for the module of the screen the last start opened on (the tour on a first start). The
// entry asks for the same file later and is handed the one already on its way.
// It sits apart from the entry on purpose; the key is the one the start writes (App.tsx).
export const CLAVE_PANTALLA_PROBABLE = "kav:pantalla-probable";

/**
 * Each screen's module file, as the build wrote it into this module (vite.config.ts): an
 * import written here would bring the bundler's loading helper with it, a second file this
 * module would wait for. Nothing outside a build (tests, the dev server).
 */
function modulosDePantalla(): Record<string, string> {
  try {
    return JSON.parse("__KAV_MODULOS_DE_PANTALLA__") as Record<string, string>;
  } catch {
    return {};
  }
}

/** The screen whose module starts loading now, or none (the floating avatar's window). */
export function pantallaAdelantada(ruta: string, guardada: string | null, pantallas: readonly string[]): string | null {
  if (ruta.replace(/^#/, "").startsWith("/avatar-widget")) return null;
  const pantalla = guardada ?? "onboarding";
  return pantallas.includes(pantalla) ? pantalla : null;
}

function leerGuardada(): string | null {
  try {
    return localStorage.getItem(CLAVE_PANTALLA_PROBABLE);
  } catch {
    return null;
  }
}

const modulos = modulosDePantalla();
const pantalla = pantallaAdelantada(window.location.hash, leerGuardada(), Object.keys(modulos));
// A failed load is the entry's to show when it asks for the module itself.
if (pantalla !== null) import(/* @vite-ignore */ modulos[pantalla]!).catch(() => {});
