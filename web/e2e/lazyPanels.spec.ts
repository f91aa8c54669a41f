// The workspace panels come in their own chunks: none is fetched for the chat screen, each one
// when it is first opened from the rail, and it shows its heading once it is in.
import { abrirChat, conversacionCorta, fila } from "./chatScreen";
import { expect, test } from "./server";

const PANELES = [
  { vista: "automatizaciones", chunk: "CronManagerModal", titulo: "Automatizaciones" },
  { vista: "espacios", chunk: "NotesPanel", titulo: "Espacios" },
  { vista: "kanban", chunk: "KanbanPanel", titulo: "Tablero Kanban" },
  { vista: "vault", chunk: "VaultPanel", titulo: "Vault" },
  { vista: "recetas", chunk: "BibliotecaRecetas", titulo: "Qué le puedes pedir" },
];

test("each workspace panel loads on first use from the chat screen and shows its heading", async ({ page, pagina }) => {
  const pedidos: string[] = [];
  page.on("request", (r) => {
    const nombre = /\/assets\/([^/]+)-[\w-]{8}\.js$/.exec(new URL(r.url()).pathname)?.[1];
    if (nombre) pedidos.push(nombre);
  });
  await abrirChat(page, pagina, {
    sesiones: [{ id: "s1", title: "Uno", updated_at: new Date().toISOString() }],
    guion: {
      list_cron_jobs: { ok: [] },
      list_kanban_tasks: { ok: [] },
      list_vault_credentials: { ok: [] },
      list_exchange_entries: { ok: [] },
      configure_workspace_tray: { ok: null },
      take_workspace_tray_request: { ok: null },
      gateway_capabilities: { ok: { features: { jobs_admin: true } } },
    },
  });
  for (const p of PANELES) expect(pedidos, `${p.chunk} before its first use`).not.toContain(p.chunk);

  for (const [i, p] of PANELES.entries()) {
    await page.locator(`[data-vista="${p.vista}"]`).click();
    const panel = page.getByRole("dialog", { name: p.titulo });
    await expect(panel).toBeVisible();
    await expect(panel.getByRole("heading", { name: p.titulo })).toBeVisible();
    expect(pedidos).toContain(p.chunk);
    // The panels not opened yet are still not fetched.
    for (const q of PANELES.slice(i + 1)) expect(pedidos, `${q.chunk} while ${p.chunk} is open`).not.toContain(q.chunk);
    await page.keyboard.press("Escape");
    await expect(panel).toBeHidden();
  }

  // Opened again, each panel is there at once from the chunk it already has.
  const antes = pedidos.length;
  for (const p of PANELES) {
    await page.locator(`[data-vista="${p.vista}"]`).click();
    await expect(page.getByRole("dialog", { name: p.titulo })).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog", { name: p.titulo })).toBeHidden();
  }
  expect(pedidos.slice(antes).filter((n) => PANELES.some((p) => p.chunk === n))).toEqual([]);
});

test("the Markdown pipeline comes after the chat's first frame, and a conversation opened then is formatted from its first drawing", async ({ page, pagina }) => {
  const pedidos: string[] = [];
  page.on("request", (r) => {
    const nombre = /\/assets\/([^/]+)-[\w-]{8}\.js$/.exec(new URL(r.url()).pathname)?.[1];
    if (nombre) pedidos.push(nombre);
  });
  await abrirChat(page, pagina, conversacionCorta);
  // Asked for by the page once the start is on screen, not with the chat screen's module.
  await expect.poll(() => pedidos).toContain("pipeline");
  const [marca, pedido] = await page.evaluate(() => [
    performance.getEntriesByName("kav:chat-con-lista")[0]?.startTime ?? null,
    performance.getEntriesByType("resource").find((e) => /\/pipeline-[\w-]{8}\.js$/.test(e.name))?.startTime ?? null,
  ]);
  expect(marca).not.toBeNull();
  expect(pedido).toBeGreaterThan(marca!);

  // Every text the list draws from here on is recorded: the reply's raw Markdown never shows.
  await page.evaluate(() => {
    const vistos: string[] = ((window as unknown as { __textos: string[] }).__textos = []);
    new MutationObserver((cambios) => {
      for (const c of cambios) for (const n of c.addedNodes) vistos.push(n.textContent ?? "");
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await fila(page, "s1").click();
  await expect(page.locator("strong", { hasText: "ventas" })).toBeVisible();
  const textos = await page.evaluate(() => (window as unknown as { __textos: string[] }).__textos);
  expect(textos.filter((t) => t.includes("**ventas**"))).toEqual([]);
});
