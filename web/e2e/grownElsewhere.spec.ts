// A conversation that grew elsewhere: its messages were read ahead while it held two, then it
// grew to 3,000 on the agent and the conversation list says so, by its count or, for an agent
// that gives no count, by its last activity. Opening it shows the agent's newest page at once,
// not the two read before.
import { abrirChat } from "./chatScreen";
import { llamadas } from "./fakeBridge";
import { expect, test } from "./server";

const T0 = "2026-12-01T10:00:00Z";
const dos = (p: string) => [
  { id: `${p}0`, role: "user" as const, content: "Empieza el informe", created_at: T0 },
  { id: `${p}1`, role: "assistant" as const, content: "Empiezo.", created_at: T0 },
];

for (const caso of [
  { nombre: "its count", antes: 2, despues: 3000 },
  { nombre: "its last activity alone", antes: undefined, despues: undefined },
]) {
  test(`a conversation the list reports grown by ${caso.nombre} opens on the agent's newest page`, async ({ page, pagina }) => {
    test.setTimeout(60_000);
    const sesiones = [
      { id: "abierta", title: "La de ahora", updated_at: new Date().toISOString(), message_count: caso.antes },
      { id: "crece", title: "Informe trimestral", updated_at: T0, message_count: caso.antes },
    ];
    await abrirChat(page, pagina, { sesiones, mensajes: { abierta: dos("a"), crece: dos("c") }, ruta: "/chat/abierta" });
    const lecturas = async () => (await llamadas(page, "list_messages")).filter((l) => l.args?.sessionId === "crece").length;
    // The other conversation's two messages are read ahead.
    await expect.poll(lecturas).toBe(1);

    // It grows to 3,000 elsewhere; the next list tells.
    await page.evaluate((despues) => {
      const chat = (window as any).__KAV_FAKE__.estado.chat;
      chat.mensajes.crece = Array.from({ length: 3000 }, (_, i) => ({
        id: "c" + i, role: i % 2 ? "assistant" : "user", content: "Mensaje número " + i, created_at: "2026-12-01T10:00:00Z" }));
      // New records, as the native side answers each list afresh.
      chat.sesiones = chat.sesiones.map((x: { id: string }) =>
        x.id === "crece" ? { ...x, message_count: despues, updated_at: new Date().toISOString() } : { ...x });
    }, caso.despues);
    const listas = (await llamadas(page, "list_sessions")).length;
    // The page comes back to the front: the list is read again.
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event("focus"));
    });
    await expect.poll(async () => (await llamadas(page, "list_sessions")).length, { timeout: 15_000 }).toBeGreaterThan(listas);
    // The new list is in the sidebar's hands before the conversation is opened.
    await expect(page.locator('[data-sesion="crece"]')).toContainText("justo ahora");

    const desde = Date.now();
    await page.locator('[data-sesion="crece"]').click();
    await expect(page.locator("[data-mensaje=c2999]")).toBeVisible({ timeout: 5_000 });
    expect(Date.now() - desde).toBeLessThan(5_000);
    await expect(page.locator("[data-mensaje=c0]")).toHaveCount(0);
    expect(await lecturas()).toBe(2);
  });
}
