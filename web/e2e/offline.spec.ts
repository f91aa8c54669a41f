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
    const desde = Date.now();
    await abrirChat(page, pagina, {
      sesiones: [{ id: "s1", title: "Uno", updated_at: new Date().toISOString() }],
      guion: { runtime_status: sonda },
    });
    // A probe that answered "away" gives the screen the conversations this computer has at once,
    // not after the entry screen's 7 s.
    if (como === "fails") expect(Date.now() - desde).toBeLessThan(5_000);
    await expect(page.locator("[data-sesion=s1]")).toBeVisible();
    const tarjeta = page.locator("[data-sin-conexion]");
    await expect(tarjeta).toBeVisible();
    await expect(tarjeta).toContainText("Sin conexión");
    // Nothing was interrupted: the agent never answered since the start.
    await expect(tarjeta).toContainText("Kav· no responde ahora mismo. Puedes reintentarlo; mientras, tienes a mano lo que ya habías abierto.");
    await expect(tarjeta).not.toContainText("Se ha interrumpido");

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

test("a cold start with no agent: a run resumed from the last start and a waiting action claim no work and no presence", async ({ page, pagina }) => {
  const desde = Date.now();
  await abrirChat(page, pagina, {
    sesiones: [{ id: "s1", title: "Informe", updated_at: new Date().toISOString() }],
    ruta: "/chat/s1",
    guion: {
      runtime_status: { ok: { status: { api_reachable: false, api_message: "probe failed for http://127.0.0.1:8642: Couldn't connect to server" } } },
      // The native side resumed the turn it was following when the program last closed.
      reanudar_runs: { ok: [{ session_id: "s1", run_id: "r1" }] },
      streams_en_marcha: { ok: ["s1"] },
      leer_acciones_pendientes: {
        ok: [{ id: "a1", servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], objetivo: "cliente@ejemplo.es", solicitante: "ana", caduca_en: 1800 }],
      },
    },
  });
  expect(Date.now() - desde).toBeLessThan(5_000);
  await expect(page.locator("[data-sesion=s1]")).toBeVisible();
  await expect(page.locator("[data-sin-conexion]")).toContainText("Kav· no responde ahora mismo.");
  await expect(page.locator("[data-en-marcha]")).toHaveCount(0);
  await expect(page.locator("[data-sesion=s1]")).not.toContainText("Ejecutando tarea…");
  await expect(page.locator("[data-presencia-agente]")).toHaveAttribute("data-presencia-agente", "sin-conexion");
  const accion = page.locator("[data-accion=a1]");
  await expect(accion).toContainText("Sin conexión: podrás decidir cuando vuelva.");
  await expect(accion.getByRole("button", { name: "Sí, esta vez" })).toBeDisabled();
  await expect(page.locator("[data-composer]").getByRole("button", { name: "Detener" })).toHaveCount(0);

  // Once the agent answers, the resumed turn shows as running again and the action may be decided.
  await responder(page, "runtime_status", { ok: { status: { api_reachable: true, api_message: "ok" } } });
  await expect(page.locator("[data-presencia-agente]")).toHaveAttribute("data-presencia-agente", "conectado", { timeout: 15_000 });
  await expect(page.locator("[data-en-marcha]")).toContainText("Kav está trabajando en 1 conversación");
  await expect(accion.getByRole("button", { name: "Sí, esta vez" })).toBeEnabled();
});
