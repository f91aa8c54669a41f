// The agent goes away in the middle of a reply (e2e/fakeRuns.ts, "[corte]"): its status probe
// fails the same way at every poll, the conversation list and messages cannot be read, and the
// native side keeps following the run. While it is down the turn says so and is not offered as
// alive; when the agent is back the turn goes on, or ends with its own notice if the agent forgot it.
import type { Page } from "@playwright/test";
import { abrirChat, guionPantalla } from "./chatScreen";
import { emitir, llamadas, type Guion } from "./fakeBridge";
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
// An action of the agent that waits for the user's decision the whole time.
const ACCION = { id: "a1", servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], objetivo: "cliente@ejemplo.es", solicitante: "ana", caduca_en: 1800 };
const tarjetaAccion = (page: Page) => page.locator("[data-accion=a1]");
const campo = (page: Page) => page.locator("[data-composer] textarea");
const aviso = (page: Page) => page.locator("[data-aviso-turno=sin-conexion]");
const composer = (page: Page) => page.locator("[data-composer]");

function guion(pausaMs: number): Guion {
  const pantalla = guionPantalla({ sesiones, mensajes: previos });
  const caido = `if (estado.caido) throw {kind: "gateway_unreachable", message: "gateway is not reachable: connection refused"};
    if (estado.olvido) { estado.rechazos = (estado.rechazos ?? 0) + 1; estado.primerRechazo ??= Date.now(); throw {kind: "unauthorized", message: "authentication required"}; }`;
  const conAgente = (r: Guion[string]) => ({ js: caido + (r as { js: string }).js });
  return {
    ...guionAgente({ guardado: "alFinal", pausaMs }),
    list_sessions: conAgente(pantalla.list_sessions),
    list_messages: conAgente(pantalla.list_messages),
    // The native side follows the run for as long as it has not ended, the agent away or not.
    streams_en_marcha: { js: "return (estado.agente?.runs ?? []).filter((r) => r.vivo).map((r) => r.s);" },
    leer_acciones_pendientes: { ok: [ACCION] },
  };
}

async function hastaElCorte(page: Page, pagina: string, pausaMs: number) {
  await abrirChat(page, pagina, { sesiones, mensajes: previos, ruta: "/chat/s1", guion: guion(pausaMs) });
  await campo(page).fill(PREGUNTA);
  await campo(page).press("Enter");
  await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveText("Hola, soy", { timeout: 15_000 });
  await expect(page.getByRole("button", { name: "Detener" })).toBeVisible();
  // While the agent answers, the turn shows as work in progress and the agent as online.
  await expect(page.locator("[data-en-marcha]")).toContainText("Kav está trabajando en 1 conversación");
  await expect(page.locator("[data-sesion=s1]")).toContainText("Ejecutando tarea…");
  await expect(page.locator("[data-presencia-agente]")).toHaveAttribute("data-presencia-agente", "conectado");
  await expect(tarjetaAccion(page).getByRole("button", { name: "Sí, esta vez" })).toBeEnabled();
  // Someone else has the conversation open, as the agent last told.
  await emitir(page, "kav:presencia", { tipo: "estado", personas: [{ usuario: "luis", nombre: "Luis", session_id: "s1" }] });
  await expect(page.locator("[data-quien-esta]")).toContainText("Luis");
  await expect(page.locator("[data-sesion=s1] [data-presencia-fila]")).toHaveCount(1);
  await expect.poll(() => page.evaluate(() => (window as any).__KAV_FAKE__.estado.caido === true)).toBe(true);
  const desde = Date.now();
  // Within the watch's bound: the poll of a reachable agent (8 s) and one answer.
  await expect(aviso(page)).toContainText("Se perdió la conexión Kav· no está disponible ahora mismo — reintentando…", { timeout: 12_000 });
  // The toast of the watch comes while the agent is still down, not once it is back.
  await expect(page.locator("[data-ranura-avisos] [role=alert]").filter({ hasText: "Se perdió la conexión" })).toBeVisible({ timeout: 8_000 });
  expect(Date.now() - desde).toBeLessThan(20_000);
  // Every element that shows running or presence stands down while the agent is away.
  await expect(page.locator("[data-en-marcha]")).toHaveCount(0);
  await expect(page.locator("[data-sesion=s1]")).not.toContainText("Ejecutando tarea…");
  await expect(page.locator("[data-presencia-agente]")).toHaveAttribute("data-presencia-agente", "sin-conexion");
  await expect(page.locator("[data-presencia-agente]")).toHaveAccessibleName("Sin conexión");
  await expect(tarjetaAccion(page).getByRole("button", { name: "Sí, esta vez" })).toBeDisabled();
  await expect(tarjetaAccion(page)).toContainText("Sin conexión: podrás decidir cuando vuelva.");
  await expect(page.locator("[data-sin-conexion]")).toContainText("Se ha interrumpido la conexión");
  // Who was here is not known while the agent is away.
  await expect(page.locator("[data-quien-esta]")).toHaveCount(0);
  await expect(page.locator("[data-presencia-fila]")).toHaveCount(0);
  await page.evaluate(() => {
    // Sampled for the rest of the outage: nothing may come back on while it lasts.
    const w = window as any;
    w.__vivoEnCorte = [];
    w.__muestreo = setInterval(() => {
      if (!w.__KAV_FAKE__.estado.caido) return;
      const unaVez = [...document.querySelectorAll("[data-accion=a1] button")].find((b) => b.textContent?.includes("Sí, esta vez")) as HTMLButtonElement | undefined;
      const marcas = [
        document.querySelector("[data-en-marcha]") && "en marcha",
        [...document.querySelectorAll("[data-sesion]")].some((f) => (f as HTMLElement).innerText.includes("Ejecutando tarea…")) && "fila",
        document.querySelector("[data-presencia-agente=conectado]") && "presencia",
        document.querySelector("[data-quien-esta], [data-presencia-fila]") && "otros",
        unaVez && !unaVez.disabled && "decisión",
      ].filter(Boolean);
      if (marcas.length) w.__vivoEnCorte.push(marcas.join(","));
    }, 100);
  });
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

const volver = async (page: Page, recuerda: boolean) => {
  // Nothing came back on during the outage.
  expect(await page.evaluate(() => (window as any).__vivoEnCorte)).toEqual([]);
  await page.evaluate((r) => (window as any).__KAV_FAKE__.estado.agente.volver(r), recuerda);
};


for (const ritmo of Object.keys(RITMOS) as (keyof typeof RITMOS)[]) test.describe(`the agent gone in the middle of a reply (${ritmo})`, () => {
  test.describe.configure({ timeout: 90_000 });
  const pausaMs = RITMOS[ritmo];

  test("an agent that kept the run: the turn goes on when it is back, then the held text goes", async ({ page, pagina }) => {
    await hastaElCorte(page, pagina, pausaMs);
    await volver(page, true);
    await expect(page.getByText("Conexión restablecida")).toBeVisible({ timeout: 10_000 });
    await expect(aviso(page)).toHaveCount(0);
    // The agent back, who it last said was here shows again until it says otherwise.
    await expect(page.locator("[data-quien-esta]")).toContainText("Luis");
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
    await hastaElCorte(page, pagina, pausaMs);
    await volver(page, false);
    await expect(page.locator("[data-aviso-turno=error]")).toBeVisible({ timeout: 10_000 });
    await expect(aviso(page)).toHaveCount(0);
    await expect(page.getByText("Conexión restablecida")).toBeVisible({ timeout: 10_000 });
    // The failed turn is told by its banner; the return by its one notice, not two stacked.
    await expect(page.getByText("Kav no pudo responder")).toHaveCount(0);
    await expect(page.getByText("Conexión restablecida")).toHaveCount(1);
    await expect(page.locator("[data-presencia-agente]")).toHaveAttribute("data-presencia-agente", "conectado");
    await expect(tarjetaAccion(page).getByRole("button", { name: "Sí, esta vez" })).toBeEnabled();
    await expect.poll(async () => (await llamadas(page, "send_message")).map((c) => c.args?.message), { timeout: 20_000 }).toEqual([
      PREGUNTA,
      "Y añade las cifras de marzo",
    ]);
  });

  test("an agent that restarted and forgot the sign-in: the sign-in screen says so at its first refusal, with no recovery told", async ({ page, pagina }) => {
    await hastaElCorte(page, pagina, pausaMs);
    await page.evaluate(() => {
      const w = window as any;
      w.__KAV_FAKE__.estado.olvido = true;
      // Every text the page showed from the agent's return on, toasts that came and went included.
      w.__vistos = new Set<string>();
      new MutationObserver(() => {
        for (const t of ["Conexión restablecida", "Tu sesión ha caducado"]) if (document.body.innerText.includes(t)) w.__vistos.add(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await volver(page, false);
    const motivo = page.locator("[data-pantalla=login] [data-motivo-login]");
    await expect(motivo).toHaveText("Kav· se ha reiniciado y ha olvidado tu sesión. Vuelve a entrar para seguir: lo que estabas escribiendo sigue guardado.", { timeout: 15_000 });
    const tras = await page.evaluate(() => Date.now() - (window as any).__KAV_FAKE__.estado.primerRechazo);
    expect(tras).toBeLessThan(5_000);
    // One refusal is the answer: the list is not asked again and again before the screen comes.
    expect(await page.evaluate(() => (window as any).__KAV_FAKE__.estado.rechazos)).toBeLessThanOrEqual(3);
    expect(await page.evaluate(() => [...(window as any).__vistos])).toEqual([]);
  });
});
