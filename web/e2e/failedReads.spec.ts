// An agent that does not answer is not an agent with nothing: the conversation list, an older
// page of a conversation and the routines each say they could not be read and offer the read
// again, which shows what the agent holds once it answers.
import type { Page } from "@playwright/test";
import { abrirChat, guionPantalla } from "./chatScreen";
import type { Guion } from "./fakeBridge";
import { expect, test } from "./server";

const sesiones = [{ id: "s1", title: "Presupuesto", updated_at: new Date().toISOString() }];
const mensajes = {
  s1: Array.from({ length: 90 }, (_, i) => ({
    id: "m" + i,
    role: (i % 2 ? "assistant" : "user") as "assistant" | "user",
    content: "Mensaje número " + i,
    created_at: "2026-12-01T10:00:00Z",
  })),
};

// `estado.caidos` names the reads that time out until the test clears them; `desde` the ones
// down from the first read on.
function guion(desde: string[] = []): Guion {
  const pantalla = guionPantalla({ sesiones, mensajes });
  const caido = (que: string) =>
    `estado.caidos ??= ${JSON.stringify(desde)};
    if (estado.caidos.includes(${JSON.stringify(que)})) throw {kind: "timeout", message: "operation timed out after 30000 ms"};`;
  return {
    list_sessions: { js: caido("sesiones") + (pantalla.list_sessions as { js: string }).js },
    list_messages: { js: `if (args.offset) { ${caido("anteriores")} } ` + (pantalla.list_messages as { js: string }).js },
    list_cron_jobs: { js: caido("rutinas") + "return [];" },
    gateway_capabilities: { ok: { features: { jobs_admin: true } } },
  };
}

const caer = (page: Page, que: string[]) => page.evaluate((q) => ((window as any).__KAV_FAKE__.estado.caidos = q), que);
const total = (page: Page) => page.locator("[data-lista-mensajes] [role=listitem]").first().getAttribute("aria-setsize");

test("the conversation list that could not be read says so and is read again on request", async ({ page, pagina }) => {
  test.setTimeout(60_000);
  await abrirChat(page, pagina, { sesiones, mensajes, guion: guion(["sesiones"]) });
  const lista = page.locator("[data-lista-fallo]");
  // After the query's own retries, the failure and not the empty list.
  await expect(lista).toContainText("No se pudieron cargar las sesiones", { timeout: 20_000 });
  await expect(page.locator("[data-lista-vacia]")).toHaveCount(0);
  await expect(page.getByText("No se encontraron conversaciones")).toHaveCount(0);
  await caer(page, []);
  await lista.getByRole("button", { name: "Reintentar" }).click();
  // Exactly the title: a suggestion on the empty chat speaks of "presupuestos" too.
  await expect(page.getByText("Presupuesto", { exact: true })).toBeVisible();
  await expect(lista).toHaveCount(0);
});

test("an older page that timed out is offered again, not taken for the conversation's start", async ({ page, pagina }) => {
  await abrirChat(page, pagina, { sesiones, mensajes, ruta: "/chat/s1", guion: guion() });
  await expect(page.locator("[data-mensaje=m89]")).toBeVisible();
  await expect.poll(() => total(page)).toBe("60");
  await caer(page, ["anteriores"]);
  // Pressed where it stands: scrolling up to it would ask for the page by itself.
  const boton = page.getByRole("button", { name: "Cargar mensajes anteriores" });
  await boton.evaluate((b: HTMLElement) => b.focus({ preventScroll: true }));
  await page.keyboard.press("Enter");
  const aviso = page.locator("[data-anteriores-fallo]");
  await expect(aviso).toContainText("No se pudieron cargar los mensajes anteriores.");
  expect(await total(page)).toBe("60");
  await caer(page, []);
  await aviso.getByRole("button", { name: "Reintentar" }).click();
  await expect.poll(() => total(page)).toBe("90");
  await expect(aviso).toHaveCount(0);
});

test("routines that could not be read are not shown as none", async ({ page, pagina }) => {
  test.setTimeout(60_000);
  await abrirChat(page, pagina, { sesiones, mensajes, guion: guion(["rutinas"]) });
  await page.locator('[data-vista="automatizaciones"]').click();
  const panel = page.getByRole("dialog", { name: "Automatizaciones" });
  const fallo = panel.locator("[data-lista-fallo]");
  await expect(fallo).toContainText("No se pudieron cargar las automatizaciones.", { timeout: 20_000 });
  await caer(page, []);
  await fallo.getByRole("button", { name: "Reintentar" }).click();
  await expect(fallo).toHaveCount(0);
  await expect(panel.getByText("No hay automatizaciones configuradas")).toBeVisible();
});
