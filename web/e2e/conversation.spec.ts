import { writeFileSync } from "node:fs";
import { emitir, llamadas } from "./fakeBridge";
import { abrirChat, fila, type MensajeFalso } from "./chatScreen";
import { expect, test } from "./server";

const ahora = () => new Date().toISOString();
const sesiones = [
  { id: "s1", title: "Uno", updated_at: ahora() },
  { id: "s2", title: "Dos", updated_at: ahora() },
];

const archivo = (nombre: string, kb = 1) => ({ name: nombre, mimeType: "text/plain", buffer: Buffer.alloc(kb * 1024, 97) });

test.describe("composer", () => {
  test("six files picked at once: five are added and the sixth is named in the toast", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    await page.locator("[data-selector-archivos]").setInputFiles(["a", "b", "c", "d", "e", "f"].map((n) => archivo(`${n}.txt`)));
    await expect(page.locator("[data-adjunto]")).toHaveCount(5);
    const aviso = page.locator("[role=alert]").filter({ hasText: "Demasiado peso para un solo envío" });
    await expect(aviso).toContainText("No se han añadido: f.txt.");
    await expect(aviso).toContainText("hasta 5 archivos y 20,0 MB");
  });

  test("files over 20 MiB in total are refused by name", async ({ page, pagina }) => {
    // Large files go in as paths on disk: as buffers Playwright sends them base64-encoded through
    // the protocol and the page decodes them, which takes longer than a test's budget on a busy machine.
    const enDisco = (nombre: string, kb: number) => {
      const ruta = test.info().outputPath(nombre);
      writeFileSync(ruta, archivo(nombre, kb).buffer);
      return ruta;
    };
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    await page.locator("[data-selector-archivos]").setInputFiles([enDisco("grande.txt", 19 * 1024), enDisco("otro.txt", 2 * 1024)]);
    await expect(page.locator("[data-adjunto]")).toHaveCount(1);
    await expect(page.locator("[role=alert]")).toContainText("No se han añadido: otro.txt.");
  });

  test("a file on its way to the agent is named in the turn with its size until it arrives", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1", guion: { upload_attachment: { pendiente: true } } });
    await page.locator("[data-selector-archivos]").setInputFiles({ name: "informe.pdf", mimeType: "application/pdf", buffer: Buffer.alloc(2 * 1024 * 1024, 97) });
    await expect(page.locator("[data-adjunto]")).toHaveCount(1);
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("léelo");
    await campo.press("Enter");
    const actividad = page.locator("[data-actividad-actual]");
    await expect(actividad).toContainText("Subiendo «informe.pdf» (2,0 MB)…");
    await expect(actividad).not.toContainText("Pensando");
    expect(await llamadas(page, "send_message")).toEqual([]);
  });

  test("each conversation keeps its own draft, also after a reload", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("borrador de uno");
    // Switching before the save is due still keeps the text under the conversation it was typed in.
    await fila(page, "s2").click();
    await expect(campo).toHaveValue("");
    await campo.fill("borrador de dos");
    // Reloaded once the draft is kept, however long its save takes on a loaded machine.
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kav_borrador:ana:s2"))).toContain("borrador de dos");
    await page.reload();
    await expect(campo).toHaveValue("borrador de dos");
    await fila(page, "s1").click();
    await expect(campo).toHaveValue("borrador de uno");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("kav_borrador:ana:s1")!).texto)).toBe("borrador de uno");
  });

  test("a quote and a text go out together; the field empties and the draft goes", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "m1", role: "assistant", content: "Primera línea\nSegunda línea" }] },
    });
    const burbuja = page.locator("[data-mensaje=m1]");
    await burbuja.hover();
    await burbuja.getByRole("button", { name: "Citar y preguntar" }).click();
    await expect(page.locator("[data-cita]")).toContainText("Primera línea");
    const campo = page.locator("[data-composer] textarea");
    await campo.fill("¿Y esto?");
    await campo.press("Enter");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const [envio] = await llamadas(page, "send_message");
    expect(envio.args?.message).toBe("> Primera línea\n> Segunda línea\n\n¿Y esto?");
    await expect(campo).toHaveValue("");
    await expect(page.locator("[data-cita]")).toHaveCount(0);
    await page.waitForTimeout(700);
    expect(await page.evaluate(() => localStorage.getItem("kav_borrador:ana:s1"))).toBeNull();
  });

  test("an @ after a blank opens the file list; after a letter it does not", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "m1", role: "assistant", content: "Listo: /opt/data/work/outputs/informe_ventas.pdf" }] },
    });
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.pressSequentially("ana@inf");
    await expect(page.locator("[data-menciones]")).toHaveCount(0);
    await campo.fill("");
    await campo.pressSequentially("mira @inf");
    await expect(page.locator("[data-menciones]")).toContainText("informe_ventas.pdf");
    await campo.press("Enter");
    await expect(campo).toHaveValue("mira [📄 informe_ventas.pdf](/opt/data/work/outputs/informe_ventas.pdf) ");
    expect(await llamadas(page, "send_message")).toHaveLength(0);
  });
});

function muchos(n: number, desde = 0): MensajeFalso[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `m${desde + i}`,
    role: (desde + i) % 2 ? "assistant" : "user",
    content: `Mensaje número ${desde + i}`,
  }));
}

test.describe("message list", () => {
  test("older messages come 60 at a time until a short page ends the paging", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1", mensajes: { s1: muchos(130) } });
    // Only the messages near the view are drawn: the list tells its size and each message's
    // place in it, as a screen reader reads them.
    const ultimo = page.locator("[role=listitem]").filter({ has: page.locator("[data-mensaje=m129]") });
    const primero = page.locator("[role=listitem][aria-posinset='1']");
    await expect(ultimo).toHaveAttribute("aria-setsize", "60");
    await expect(ultimo).toHaveAttribute("aria-posinset", "60");
    const boton = page.getByRole("button", { name: "Cargar mensajes anteriores" });
    await boton.evaluate((b: HTMLElement) => b.focus({ preventScroll: true }));
    await page.keyboard.press("Enter");
    await expect(ultimo).toHaveAttribute("aria-posinset", "120");
    await page.keyboard.press("Enter");
    await expect(ultimo).toHaveAttribute("aria-posinset", "130");
    await expect(boton).toHaveCount(0);
    // The button gone, its focus stays in the conversation.
    await expect(page.getByRole("list", { name: "Mensajes de la conversación" })).toBeFocused();
    await page.locator("[data-lista-mensajes]").evaluate((c) => (c.scrollTop = 0));
    await expect(primero).toContainText("Mensaje número 0");
    // Each older page ends at the oldest message held, asked for with one more to reach it; the
    // short page is followed by one read that finds nothing before the first message.
    const pedidas = (await llamadas(page, "list_messages")).filter((l) => l.args?.sessionId === "s1");
    expect(pedidas.map((l) => [l.args?.offset ?? 0, l.args?.limit])).toEqual([
      [0, 60],
      [59, 61],
      [119, 61],
      [129, 61],
    ]);
  });

  test("a highlight made from the menu marks the text, stays after a reload and goes with a click", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "m1", role: "assistant", content: "El plazo vence el **15 de marzo** sin prórroga." }] },
    });
    const texto = page.locator("[data-mensaje=m1] strong");
    await texto.evaluate((el) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(r);
    });
    await texto.dispatchEvent("contextmenu", { bubbles: true, clientX: 200, clientY: 200 });
    await expect(page.locator("[data-menu-mensaje=m1]")).toContainText("Texto seleccionado “15 de marzo”");
    await page.getByRole("button", { name: "Subrayar en color Verde" }).click();
    const marca = page.locator("[data-mensaje=m1] mark[data-resaltado=green]");
    await expect(marca).toHaveText("15 de marzo");
    await page.reload();
    await expect(marca).toHaveText("15 de marzo");
    await marca.click();
    await expect(page.locator("[data-mensaje=m1] mark")).toHaveCount(0);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("kav_chat_highlights_v1")!).s1)).toEqual([]);
  });

  test("a message's menu opens where it was asked for, whatever box the conversation draws in", async ({ page, pagina }) => {
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "u1", role: "user", content: "Hola" }, { id: "a1", role: "assistant", content: "Una respuesta con algo de texto." }] },
    });
    const texto = page.locator("[data-mensaje=a1] p");
    const caja = (await texto.boundingBox())!;
    const punto = { x: Math.round(caja.x + 20), y: Math.round(caja.y + caja.height / 2) };
    await page.mouse.click(punto.x, punto.y, { button: "right" });
    const menu = page.locator("[data-menu-mensaje=a1]");
    await expect(menu).toBeVisible();
    const donde = (await menu.boundingBox())!;
    expect([Math.round(donde.x), Math.round(donde.y)]).toEqual([punto.x, punto.y]);
    // Whole, not cut by the conversation's edges.
    expect(await menu.evaluate((m) => document.elementFromPoint(m.getBoundingClientRect().right - 4, m.getBoundingClientRect().bottom - 4) !== null && m.contains(document.elementFromPoint(m.getBoundingClientRect().right - 4, m.getBoundingClientRect().bottom - 4)))).toBe(true);
    await page.keyboard.press("Escape");
    await expect(menu).toHaveCount(0);
  });

  test("repeated replies and tool output are shown once: a reply equal to its neighbour is not repeated", async ({ page, pagina }) => {
    const json = JSON.stringify({ resultado: "ok", filas: [1, 2, 3], x: "0123456789" });
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: {
        s1: [
          { id: "u1", role: "user", content: "Hola" },
          { id: "a1", role: "assistant", content: "Respuesta" },
          { id: "a2", role: "assistant", content: "Respuesta" },
          { id: "u2", role: "user", content: "¿Y?" },
          { id: "a3", role: "assistant", content: json },
          { id: "a4", role: "assistant", content: json },
        ],
      },
    });
    await expect(page.locator("[data-mensaje]")).toHaveCount(4);
    await expect(page.locator("[data-mensaje=a2]")).toBeVisible();
    await expect(page.locator("[data-mensaje=a4]")).toHaveText(/No se pudo generar una respuesta clara esta vez\./);
  });
});

test.describe("message text", () => {
  test("a javascript: link is inert, an http: image is not loaded and an https: image waits for a click", async ({ page, pagina }) => {
    const pedidas: string[] = [];
    page.on("request", (r) => pedidas.push(r.url()));
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: {
        s1: [
          {
            id: "m1",
            role: "assistant",
            content:
              "[pulsa](javascript:alert(1)) y [web](https://ejemplo.test/a)\n\n![foto](http://inseguro.test/x.png)\n\n![otra](https://remoto.test/y.png)",
          },
        ],
      },
    });
    const msg = page.locator("[data-mensaje=m1]");
    const malo = msg.getByText("pulsa");
    await expect(malo).toBeVisible();
    expect(await malo.evaluate((a) => a.getAttribute("href"))).toBeNull();
    let alerta = false;
    page.on("dialog", (d) => {
      alerta = true;
      void d.dismiss();
    });
    await malo.click();
    expect(alerta).toBe(false);
    await expect(msg.locator("a", { hasText: "web" })).toHaveAttribute("rel", "noreferrer noopener");
    await expect(msg.locator("img")).toHaveCount(0);
    const boton = msg.getByRole("button", { name: "Cargar imagen de remoto.test" });
    await expect(boton).toBeVisible();
    expect(pedidas.some((u) => u.includes("inseguro.test") || u.includes("remoto.test"))).toBe(false);
    await page.route("https://remoto.test/**", (r) => r.fulfill({ status: 404 }));
    await boton.click();
    await expect(msg.locator("img[src='https://remoto.test/y.png']")).toHaveAttribute("referrerpolicy", "no-referrer");
    expect(pedidas.some((u) => u.includes("inseguro.test"))).toBe(false);
  });

  test("code shows as a numbered card, a routine proposal as a card that asks once", async ({ page, pagina }) => {
    const rutina = JSON.stringify({ name: "Resumen diario", prompt: "Resume mi correo", schedule: "0 8 * * *", schedule_display: "Cada día a las 8:00", deliver: "telegram:123" });
    await abrirChat(page, pagina, {
      sesiones,
      ruta: "/chat/s1",
      mensajes: { s1: [{ id: "m1", role: "assistant", content: "Mira:\n```python\nprint(1)\n\nprint(2)\n```\n\n```rutina\n" + rutina + "\n```" }] },
    });
    const codigo = page.locator("[data-tarjeta-codigo=python]");
    await expect(codigo.locator("tr")).toHaveCount(3);
    await expect(codigo.locator("td").first()).toHaveText("1");
    const tarjeta = page.locator("[data-propuesta-rutina='Resumen diario']");
    await expect(tarjeta).toContainText("Te lo mandará por Telegram");
    await tarjeta.getByRole("button", { name: "Crear rutina" }).click();
    await expect(tarjeta.locator("[data-decision=pedida]")).toBeVisible();
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    expect((await llamadas(page, "send_message"))[0].args?.message).toBe(
      "Sí, crea la rutina «Resumen diario» (Cada día a las 8:00) tal como la has propuesto.",
    );
  });
});

test.describe("welcome screen", () => {
  for (const [hora, saludo, franja] of [
    [9, "Buenos días", ["bandejas", "sector", "pendiente-responder", "plan-del-dia", "vencimientos", "abierto-ayer", "reuniones-hoy", "clientes-esperando"]],
    [20, "Buenas noches", ["resumen-del-dia", "sin-cerrar", "prioridades-manana", "resumen-semana", "recordatorio-manana", "resumen-automatico"]],
  ] as const) {
    test(`at ${hora}:00 it greets "${saludo}" and draws three cards of that time or of any time`, async ({ page, pagina }) => {
      const fecha = new Date();
      fecha.setHours(hora, 0, 0, 0);
      await page.clock.setFixedTime(fecha);
      await abrirChat(page, pagina, { sesiones });
      await expect(page.locator("[data-saludo]")).toHaveText(saludo);
      await expect(page.getByText("Comenzar a hablar con Lía")).toBeVisible();
      const siempre = ["que-sabes-hacer", "que-datos-necesitas", "analizar-excel", "buscar-en-conversaciones", "ordenar-archivos", "declinar-propuesta"];
      for (let vuelta = 0; vuelta < 3; vuelta++) {
        const ids = await page.locator("[data-tarjeta]").evaluateAll((l) => l.map((e) => e.getAttribute("data-tarjeta")));
        expect(ids).toHaveLength(3);
        expect(new Set(ids).size).toBe(3);
        for (const id of ids) expect([...franja, ...siempre]).toContain(id);
        await page.getByRole("button", { name: "Otras" }).click();
      }
    });
  }

  test("a card with a gap opens a new conversation with the gap selected in the composer", async ({ page, pagina }) => {
    const fecha = new Date();
    fecha.setHours(15, 0, 0, 0);
    await page.clock.setFixedTime(fecha);
    await page.addInitScript(() => {
      Math.random = () => 0.5;
    });
    await abrirChat(page, pagina, { sesiones });
    const tarjeta = page.locator("[data-tarjeta=buscar-proveedores], [data-tarjeta=correo-seguimiento], [data-tarjeta=pdf-con-marca], [data-tarjeta=borrador-propuesta], [data-tarjeta=buscar-en-conversaciones]").first();
    for (let i = 0; i < 10 && !(await tarjeta.count()); i++) await page.getByRole("button", { name: "Otras" }).click();
    await expect(tarjeta).toBeVisible();
    const texto = (await tarjeta.textContent()) ?? "";
    const hueco = /\[[^\]]+\]/.exec(texto)![0];
    await tarjeta.click();
    await expect(page.locator("[data-pantalla=chat]")).toHaveAttribute("data-session", "nueva-3");
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await expect(campo).toHaveValue(texto);
    await expect.poll(() => campo.evaluate((c: HTMLTextAreaElement) => c.value.slice(c.selectionStart, c.selectionEnd))).toBe(hueco);
  });
});

test.describe("a reply as it streams", () => {
  test("a reply streamed in pieces shows the Markdown the whole text makes", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("Dame los puntos");
    await campo.press("Enter");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    // Cuts fall inside blank lines and list markers: a loose list stays one list, a paragraph
    // after it ends it, a fence keeps its blank lines, a heading is whole once its line is.
    const piezas = ["Puntos:\n", "\n- uno\n", "\n-", " dos", "\n\n- tres\n\nFin", " del resumen.\n\n```\nuna\n", "\notra\n```\n\n## Títu", "lo\n\nÚltimo."];
    for (const delta of piezas) await emitir(page, "chat:stream:s1", { event: { type: "assistant.delta", delta }, runId: "run-1" });
    const vivo = page.locator("[data-lista-mensajes] [data-vivo]");
    await expect(vivo).toContainText("Último.");
    await expect(vivo.locator("ul")).toHaveCount(1);
    await expect(vivo.locator("ul > li")).toHaveText(["uno", "dos", "tres"]);
    await expect(vivo.locator("p").filter({ hasText: "Fin del resumen." })).toHaveCount(1);
    await expect(vivo.locator("h2")).toHaveText("Título");
    await expect(vivo).toContainText(/una[\s\S]*otra/);
  });
});
