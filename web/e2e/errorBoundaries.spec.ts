// A part of the window that fails to draw keeps to itself: its message says so with a way back,
// the rest of the window goes on working, and the failure is logged.
import type { Page } from "@playwright/test";
import { abrirChat, fila, guionPantalla } from "./chatScreen";
import { configVista, instalarPuenteFalso } from "./fakeBridge";
import { expect, test } from "./server";

const hoy = () => new Date().toISOString();

function registrosDeFallo(page: Page) {
  const vistos: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error" && m.text().startsWith("[Kav] fallo al mostrar")) vistos.push(m.text());
  });
  return vistos;
}

test.describe("error boundaries", () => {
  test("a conversation that fails to draw leaves the list, the composer and the other conversations working", async ({ page, pagina }) => {
    const registros = registrosDeFallo(page);
    await abrirChat(page, pagina, {
      ruta: "/chat/s1",
      sesiones: [
        { id: "s1", title: "Rota", updated_at: hoy() },
        { id: "s2", title: "Sana", updated_at: hoy() },
      ],
      // A stored message whose sources are not a list makes the message list throw while drawing.
      mensajes: { s1: [{ id: "m1", role: "assistant", content: "hola", sources: { length: 1 } as never }], s2: [{ id: "m2", role: "user", content: "buenas tardes" }] },
    });
    const aviso = page.locator("[data-limite-error=mensajes]");
    await expect(aviso).toBeVisible();
    await expect(aviso).toContainText("Esta parte no se ha podido mostrar");
    await expect(aviso.getByRole("button", { name: "Reintentar" })).toBeVisible();
    expect(registros.some((r) => r.startsWith("[Kav] fallo al mostrar mensajes:"))).toBe(true);
    // The rest of the screen is still there and answers.
    const campo = page.getByRole("textbox", { name: /Mensaje a/ });
    await campo.fill("sigo aquí");
    await expect(campo).toHaveValue("sigo aquí");
    await fila(page, "s2").click();
    await expect(page.getByText("buenas tardes")).toBeVisible();
    await expect(aviso).toHaveCount(0);

    // Back in the broken one, the way out leaves it for the chat's start.
    await fila(page, "s1").click();
    await expect(aviso).toBeVisible();
    await aviso.getByRole("button", { name: "Salir de esta conversación" }).click();
    await expect.poll(() => new URL(page.url()).hash).toBe("#/chat");
    await expect(aviso).toHaveCount(0);
    await expect(fila(page, "s1")).toBeVisible();
  });

  test("a panel that fails to draw is closed from its message, and the window controls stay free", async ({ page, pagina }) => {
    const registros = registrosDeFallo(page);
    await abrirChat(page, pagina, {
      sesiones: [{ id: "s1", title: "Uno", updated_at: hoy() }],
      // Not a list: the vault panel throws while drawing it.
      guion: { list_vault_credentials: { ok: { raro: 1 } } },
    });
    await page.getByRole("button", { name: "Vault" }).click();
    const aviso = page.locator("[data-limite-error=vault]");
    await expect(aviso).toBeVisible();
    expect(registros.some((r) => r.startsWith("[Kav] fallo al mostrar vault:"))).toBe(true);
    // Nothing of the message covers the title bar's controls.
    const cerrarVentana = page.getByRole("button", { name: "Cerrar", exact: true }).last();
    const caja = (await aviso.locator("xpath=..").boundingBox())!;
    const controles = (await page.getByRole("button", { name: "Minimizar" }).boundingBox())!;
    expect(caja.y).toBeGreaterThanOrEqual(controles.y + controles.height);

    await aviso.getByRole("button", { name: "Cerrar" }).click();
    await expect(aviso).toHaveCount(0);
    await expect(cerrarVentana).toBeVisible();
    // The sidebar and the other views still work, and the panel is tried again when reopened.
    await fila(page, "s1").click();
    await expect.poll(() => new URL(page.url()).hash).toBe("#/chat/s1");
    await page.getByRole("button", { name: "Vault" }).click();
    await expect(aviso).toBeVisible();
  });

  test("a screen that fails to draw offers the way back to the chat", async ({ page, pagina }) => {
    const registros = registrosDeFallo(page);
    // A profile whose name is not a text makes the conversation's header throw.
    await abrirPantallaRota(page, pagina);
    const aviso = page.locator("[data-limite-error=chat]");
    await expect(aviso).toBeVisible();
    await expect(aviso).toContainText("Esta parte no se ha podido mostrar");
    expect(registros.some((r) => r.startsWith("[Kav] fallo al mostrar chat:"))).toBe(true);
    await aviso.getByRole("button", { name: "Volver al chat" }).click();
    await expect.poll(() => new URL(page.url()).hash).toBe("#/chat");
    await expect(page.locator("[data-pantalla=chat]")).toBeVisible();
  });
});

async function abrirPantallaRota(page: Page, pagina: string) {
  await instalarPuenteFalso(page, {
    config: configVista(),
    usuario: "ana",
    guion: { ...guionPantalla({ sesiones: [{ id: "s1", title: "Uno", updated_at: hoy() }] }), list_profiles: { ok: [{ id: "p1", name: { roto: true }, active: true }] } },
  });
  await page.goto(pagina + "/#/chat/s1");
}
