// The connection's face when the agent's status probe fails from its very first poll.
import { abrirChat } from "./chatScreen";
import { responder } from "./fakeBridge";
import { expect, test } from "./server";

test.describe("without an answer from the status probe", () => {
  // Not one answer: every poll is rejected, or the first never comes back (the entry screen
  // gives up after its 7 s either way).
  for (const [como, sonda] of [
    ["fails", { error: { kind: "gateway_unreachable", message: "gateway is not reachable: connection refused" } }],
    ["never answers", { pendiente: true }],
  ] as const) test(`a probe that ${como} from the start shows the offline card and its Reconectar`, async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones: [{ id: "s1", title: "Uno", updated_at: new Date().toISOString() }],
      guion: { runtime_status: sonda },
    });
    const tarjeta = page.locator("[data-sin-conexion]");
    await expect(tarjeta).toBeVisible();
    await expect(tarjeta).toContainText("Sin conexión");
    await expect(tarjeta).toContainText("Se ha interrumpido la conexión. Puedes reintentarlo ahora.");

    // The status dot's tooltip keeps its lines apart.
    await page.getByRole("button", { name: /Clic para reconectar/ }).hover();
    const ayuda = page.locator("[data-radix-popper-content-wrapper]").filter({ hasText: "Clic para reconectar" });
    await expect(ayuda).toBeVisible();
    const lineas = (await ayuda.innerText()).split("\n").map((l) => l.trim());
    expect(lineas).toEqual(["Sin conexión", "VantoREL", "Dashboard: 127.0.0.1:9119", "Gateway: 127.0.0.1:8642", "", "Clic para reconectar/refrescar"]);

    await responder(page, "runtime_status", { ok: { status: { api_reachable: true, api_message: "ok" } } });
    await tarjeta.getByRole("button", { name: "Reconectar", exact: true }).click();
    await expect(tarjeta).toHaveCount(0);
    await expect(page.getByRole("button", { name: /^Conectado\./ })).toBeVisible();
  });
});
