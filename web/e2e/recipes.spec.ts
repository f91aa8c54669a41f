import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

const ahora = () => new Date().toISOString();
const sesiones = [{ id: "s1", title: "Cuentas de enero", updated_at: ahora(), preview: "hola" }];
const mensajes = { s1: [{ id: "m1", role: "user" as const, content: "hola", created_at: ahora() }] };

test.describe("recipe library", () => {
  test("lists what the agent can do, searches, and writes the chosen prompt into this conversation", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      mensajes,
      ruta: "/chat/s1",
      guion: {
        // Skills arrive late and without the infographic one; routines are off on this gateway.
        list_skills: { ok: { skills: [{ id: "resumen", label: "Resumen" }] }, retrasoMs: 600 },
        gateway_capabilities: { ok: { features: { jobs_admin: false } } },
      },
    });
    await page.locator('[data-vista="recetas"]').click();
    const panel = page.getByRole("dialog", { name: "Qué le puedes pedir" });
    await expect(panel).toBeVisible();
    await expect(panel.getByText("Pulsa una y te la dejo escrita abajo.", { exact: false })).toBeVisible();
    const filas = panel.locator("[data-receta-biblioteca]");
    await expect(filas).toHaveCount(14);
    await expect(panel.locator('[data-receta-biblioteca="infografia"]')).toHaveCount(0);
    await expect(panel.locator('[data-receta-biblioteca="tarea-programada"]')).toHaveCount(0);

    const buscar = panel.getByRole("searchbox", { name: "Buscar…" });
    await buscar.fill("nada de esto");
    await expect(panel.getByText("Nada coincide con «nada de esto»")).toBeVisible();
    await buscar.fill("presupuesto");
    await expect(filas).toHaveCount(1);
    await filas.first().click();
    await expect(panel).toBeHidden();

    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "s1");
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await expect(campo).toHaveValue(
      "Prepara un presupuesto para [cliente] con estas partidas: [partidas]. Pásalo a PDF y envíaselo a [correo].",
    );
    await expect
      .poll(() => campo.evaluate((c: HTMLTextAreaElement) => c.value.slice(c.selectionStart, c.selectionEnd)))
      .toBe("[cliente]");
  });
});
