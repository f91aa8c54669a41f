// An expired sign-in as the user meets it: refusals from polls nobody asked for never sign out;
// a refusal of what the user is looking at does, at once, and the sign-in screen says why, with
// the user's name in the field and the draft kept for after.
import { abrirChat, fila } from "./chatScreen";
import { llamadas, responder } from "./fakeBridge";
import { expect, test } from "./server";

const hoy = () => new Date().toISOString();
const rechazo = { error: { kind: "unauthorized", message: "authentication required" } };
const sesiones = [
  { id: "s1", title: "Presupuesto", updated_at: hoy() },
  { id: "s2", title: "Viaje", updated_at: hoy() },
];

test.describe("an expired sign-in", () => {
  test("refusals of background polls, however many, never sign the user out", async ({ page, pagina }) => {
    await page.clock.install();
    await abrirChat(page, pagina, { ruta: "/chat/s1", sesiones, mensajes: { s1: [{ id: "m1", role: "user", content: "hola" }] } });
    const antes = (comando: string) => llamadas(page, comando).then((l) => l.length);
    const [listas, sondas] = [await antes("list_sessions"), await antes("runtime_status")];
    for (const c of ["runtime_status", "list_cron_jobs", "list_vault_credentials"]) await responder(page, c, rechazo);
    // Minutes of polls and their retries, each one refused.
    for (let i = 0; i < 12; i++) {
      await page.clock.fastForward(10_000);
      await page.waitForTimeout(50);
    }
    // The polls those minutes started have all been made, however slowly the page answered.
    await expect.poll(() => antes("list_sessions")).toBeGreaterThanOrEqual(listas + 2);
    await expect.poll(() => antes("runtime_status")).toBeGreaterThanOrEqual(sondas + 4);
    expect(await llamadas(page, "logout")).toHaveLength(0);
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.locator("[data-pantalla=login]")).toHaveCount(0);
    await expect(page.locator("[data-usuario]")).toHaveText("ana");
  });

  test("the conversation list refused through its retries ends the sign-in, says why and keeps the name", async ({ page, pagina }) => {
    await page.clock.install();
    await abrirChat(page, pagina, { ruta: "/chat/s1", sesiones, mensajes: { s1: [{ id: "m1", role: "user", content: "hola" }] } });
    await responder(page, "list_sessions", rechazo);
    for (let i = 0; i < 12 && (await page.locator("[data-pantalla=login]").count()) === 0; i++) {
      await page.clock.fastForward(10_000);
      await page.waitForTimeout(50);
    }
    await expect(page.locator("[data-pantalla=login]")).toBeVisible();
    await expect(page.locator("[data-motivo-login]")).toContainText("Tu sesión ha caducado");
    await expect(page.getByLabel("Usuario")).toHaveValue("ana");
    expect(await llamadas(page, "logout")).toHaveLength(1);
  });

  // The refusal comes at once and at a slow agent's pace.
  for (const ritmo of [0, 700]) test(`a refusal of the open conversation signs out at once, says why, and keeps the name and the draft (answers after ${ritmo} ms)`, async ({ page, pagina }) => {
    // The stored name is still the default: the field must be filled from who was signed in.
    await abrirChat(page, pagina, { ruta: "/chat/s1", sesiones, mensajes: { s1: [{ id: "m1", role: "user", content: "hola" }] } });
    const campo = page.getByRole("textbox", { name: /Mensaje a/ });
    await campo.fill("borrador a medias");
    // The agent forgets the sign-in; the user asks to refresh.
    await page.evaluate(() => ((window as any).__KAV_FAKE__.mensajesGuardados = (window as any).__KAV_FAKE__.guion.list_messages));
    await responder(page, "list_messages", { ...rechazo, retrasoMs: ritmo });
    await responder(page, "list_profiles", { ...rechazo, retrasoMs: ritmo });
    await page.getByRole("button", { name: /Clic para reconectar/ }).click();

    await expect(page.locator("[data-pantalla=login]")).toBeVisible({ timeout: 15_000 });
    await expect(page.locator("[data-motivo-login]")).toHaveText(
      "Tu sesión ha caducado. Vuelve a entrar para seguir: lo que estabas escribiendo sigue guardado.",
    );
    await expect(page.getByLabel("Usuario")).toHaveValue("ana");
    expect(await llamadas(page, "logout")).toHaveLength(1);

    await page.evaluate(() => {
      const f = (window as any).__KAV_FAKE__;
      f.responder("list_messages", f.mensajesGuardados);
      f.responder("list_profiles", { ok: [{ id: "p1", name: "Lía", active: true }] });
    });
    await page.getByLabel("Contraseña").fill("secreta");
    await page.getByRole("button", { name: "Iniciar sesión" }).click();
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
    await expect(page.locator("[data-motivo-login]")).toHaveCount(0);
    await fila(page, "s1").click();
    await expect(page.getByRole("textbox", { name: /Mensaje a/ })).toHaveValue("borrador a medias");
  });
});
