// The notes panel's fake agent: its exchange area, held in the fake's shared state (files by
// path, and a switch that makes every request fail as an unreachable agent would), and the
// way to the panel from the chat screen.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { type Guion } from "./fakeBridge";
import { expect } from "./server";

const zona = (cuerpo: string) => ({
  js: `if (!estado.zona) estado.zona = {archivos: {}, carpetas: [], caida: false};
       const z = estado.zona;
       if (z.caida) throw {kind: "gateway_unreachable", message: "gateway is not reachable: connection refused"};
       ${cuerpo}`,
});

export const GUION: Guion = {
  list_exchange_entries: zona(`const base = args.path ?? null;
    const out = Object.keys(z.archivos).filter((p) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : null) === base)
      .map((p) => ({name: p.slice(p.lastIndexOf("/") + 1), is_directory: false, mtime: 1}));
    if (base === null) for (const c of z.carpetas) out.push({name: c, is_directory: true, mtime: 1});
    return out;`),
  read_exchange_file: zona(`if (!(args.path in z.archivos)) throw {kind: "gateway_response", message: "gateway returned 404: not found"};
    return z.archivos[args.path];`),
  write_exchange_file: zona(`z.archivos[args.path] = args.content; return null;`),
  create_exchange_folder: zona(`if (!z.carpetas.includes(args.path)) z.carpetas.push(args.path); return null;`),
  delete_exchange_entry: zona(`delete z.archivos[args.path]; z.carpetas = z.carpetas.filter((c) => c !== args.path); return null;`),
  configure_workspace_tray: { ok: null },
  take_workspace_tray_request: { ok: null },
  list_kanban_tasks: { ok: [] },
  window_start_dragging: { ok: null },
  window_is_maximized: { ok: false },
};

export const archivos = (page: Page) => page.evaluate(() => ({ ...((window as any).__KAV_FAKE__.estado.zona?.archivos ?? {}) })) as Promise<Record<string, string>>;
export const cuerpo = (texto: string | undefined) => (texto ?? "").replace(/^---\n[\s\S]*?\n---\n\n/, "");
export const caida = (page: Page, si: boolean) => page.evaluate((v) => ((window as any).__KAV_FAKE__.estado.zona.caida = v), si);

export async function abrirEspacios(page: Page, pagina: string, ui?: Record<string, unknown>, guion: Guion = GUION) {
  await abrirChat(page, pagina, { guion, ui });
  await page.locator('[data-vista="espacios"]').click();
  await expect(page.getByRole("dialog", { name: "Espacios" })).toBeVisible();
}
