// The agent goes away in the middle of a reply (e2e/fakeRuns.ts, "[corte]"): its status probe
// fails the same way at every poll, the conversation list and messages cannot be read, and the
// native side keeps following the run. While it is down the turn says so and is not offered as
// alive; when the agent is back the turn goes on, or ends with its own notice if the agent forgot it.
import type { Page } from "@playwright/test";
import { abrirChat, guionPantalla } from "./chatScreen";
import { llamadas, type Guion } from "./fakeBridge";
import { guionAgente, respuestaDe, RITMOS } from "./fakeRuns";
import { expect, test } from "./server";

const sesiones = [{ id: "s1", title: "Presupuesto" }];
const previos = {
  s1: [
    { id: "m1", role: "user" as const, content: "Hola", created_at: "2026-12-01T10:00:00Z" },
    { id: "m2", role: "assistant" as const, content: "Buenas, dime.", created_at: "2026-12-01T10:00:05Z" },
  ],
};
const PREGUNTA = "Escribe el resumen del trimestre [corte]";
const campo = (page: Page) => page.locator("[data-composer] textarea");
const aviso = (page: Page) => page.locator("[data-aviso-turno=sin-conexion]");
const composer = (page: Page) => page.locator("[data-composer]");

function guion(): Guion {
  const pantalla = guionPantalla({ sesiones, mensajes: previos });
  const caido = `if (estado.caido) throw {kind: "gateway_unreachable", message: "gateway is not reachable: connection refused"};`;
  const conAgente = (r: Guion[string]) => ({ js: caido + (r as { js: string }).js });
  return {
    ...guionAgente({ guardado: "alFinal", pausaMs: RITMOS.lento }),
    list_sessions: conAgente(pantalla.list_sessions),
    list_messages: conAgente(pantalla.list_messages),
    // The native side follows the run for as long as it has not ended, the agent away or not.
    streams_en_marcha: { js: "return (estado.agente?.runs ?? []).filter((r) => r.vivo).map((r) => r.s);" },
  };
}

async function hastaElCorte(page: Page, pagina: string) {
  await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guion() });
  await campo(page).fill(PREGUNTA);
  await campo(page).press("Enter");
  await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
  await expect(page.getByRole("button", { name: "Detener" })).toBeVisible();
  await expect.poll(() => page.evaluate(() => (window as any).__KAV_FAKE__.estado.caido === true)).toBe(true);
  const desde = Date.now();
  // Within the watch's bound: the poll of a reachable agent (8 s) and one answer.
  await expect(aviso(page)).toContainText("Se perdió la conexión Kav· no está disponible ahora mismo — reintentando…", { timeout: 12_000 });
  // The toast of the watch comes while the agent is still down, not once it is back.
  await expect(page.locator("[data-ranura-avisos] [role=alert]").filter({ hasText: "Se perdió la conexión" })).toBeVisible({ timeout: 8_000 });
  expect(Date.now() - desde).toBeLessThan(20_000);
  // The partial reply stays, no longer drawn as being written, and nothing offers to stop or steer.
  await expect(page.locator("[data-lista-mensajes] [data-mensaje]").filter({ hasText: "Hola, soy" })).toHaveCount(1);
  await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveCount(0);
  await expect(page.locator("[data-fila-actividad]")).toHaveCount(0);
  await expect(composer(page).getByRole("button", { name: "Detener" })).toHaveCount(0);
  await campo(page).fill("Y añade las cifras de marzo");
  await expect(composer(page).getByRole("button", { name: "Añadir indicación" })).toHaveCount(0);
  await expect(composer(page).getByRole("button", { name: "Enviar", exact: true })).toBeVisible();
  await campo(page).press("Enter");
  await expect(page.getByText("Sin conexión. Se enviará cuando vuelva: «Y añade las cifras de marzo»")).toBeVisible();
  expect((await llamadas(page, "steer_stream")).length).toBe(0);
}

const volver = (page: Page, recuerda: boolean) =>
  page.evaluate((r) => (window as any).__KAV_FAKE__.estado.agente.volver(r), recuerda);

test.describe("the agent gone in the middle of a reply, at a slow pace", () => {
  test.describe.configure({ timeout: 90_000 });

  test("an agent that kept the run: the turn goes on when it is back, then the held text goes", async ({ page, pagina }) => {
    await hastaElCorte(page, pagina);
    await volver(page, true);
    await expect(page.getByText("Conexión restablecida")).toBeVisible({ timeout: 10_000 });
    await expect(aviso(page)).toHaveCount(0);
    const respuesta = respuestaDe(PREGUNTA);
    await expect(page.locator("[data-lista-mensajes] [data-rol=assistant]").filter({ hasText: respuesta })).toHaveCount(1, { timeout: 20_000 });
    // Held while the turn ran, sent once it ended.
    await expect.poll(async () => (await llamadas(page, "send_message")).map((c) => c.args?.message), { timeout: 20_000 }).toEqual([
      PREGUNTA,
      "Y añade las cifras de marzo",
    ]);
    await expect(page.getByText("Enviado lo que tenías pendiente")).toBeVisible();
  });

  test("an agent that restarted without the run: the turn ends with the lost-run notice, and the held text goes", async ({ page, pagina }) => {
    await hastaElCorte(page, pagina);
    await volver(page, false);
    await expect(page.locator("[data-aviso-turno=error]")).toBeVisible({ timeout: 10_000 });
    await expect(aviso(page)).toHaveCount(0);
    await expect(page.getByText("Conexión restablecida")).toBeVisible({ timeout: 10_000 });
    await expect.poll(async () => (await llamadas(page, "send_message")).map((c) => c.args?.message), { timeout: 20_000 }).toEqual([
      PREGUNTA,
      "Y añade las cifras de marzo",
    ]);
  });
});
