// A conversation of 3,000 messages: paging back through it keeps the message being read where
// it is, the page draws only what is near the view, and a new turn loses or repeats nothing.
import type { Page } from "@playwright/test";
import { emitir, llamadas } from "./fakeBridge";
import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

const TOTAL = 3000;
const sesiones = [{ id: "larga", title: "Larga", updated_at: new Date().toISOString() }];

// The agent's side lives in the page: every seventh message is a reply of several paragraphs,
// so drawn heights differ from any estimate. With `estado.retener` an older page waits until the
// test lets it go, to read the screen just before it arrives.
const guion = {
  list_messages: {
    js: `if (!estado.larga) {
        const largo = "\\n\\n" + "Un párrafo largo de la respuesta, que ocupa varias líneas en la columna. ".repeat(12) + "\\n\\nY otro más.";
        estado.larga = Array.from({ length: ${TOTAL} }, (_, i) => ({
          id: "m" + i, role: i % 2 ? "assistant" : "user",
          content: "Mensaje número " + i + (i % 7 === 3 ? largo : ""), created_at: "2026-12-01T10:00:00Z" }));
        estado.esperas = [];
      }
      if (args.sessionId !== "larga") return [];
      const desde = args.offset ?? 0, fin = Math.max(0, estado.larga.length - desde);
      const pagina = () => estado.larga.slice(Math.max(0, fin - (args.limit ?? 60)), fin);
      if (!desde || !estado.retener) return pagina();
      return new Promise((ok) => estado.esperas.push(() => ok(pagina())));`,
  },
};

interface Lectura {
  /** The list's size, as its rows tell a screen reader. */
  total: number;
  filas: number;
  elementos: number;
  /** The first message row whose bottom is inside the view, and its top against the view's. */
  leida: { id: string; y: number } | null;
  scrollTop: number;
}

const leer = (page: Page): Promise<Lectura> =>
  page.evaluate(() => {
    const caja = document.querySelector("[data-lista-mensajes]")!;
    const arriba = caja.getBoundingClientRect().top;
    const filas = [...caja.querySelectorAll("[role=list] [role=listitem]")];
    const primera = filas.find((f) => f.getBoundingClientRect().bottom > arriba + 1 && f.querySelector("[data-mensaje]"));
    return {
      total: Number(filas[0]?.getAttribute("aria-setsize") ?? 0),
      filas: filas.length,
      elementos: document.querySelectorAll("*").length,
      leida: primera ? { id: primera.querySelector("[data-mensaje]")!.getAttribute("data-mensaje")!, y: primera.getBoundingClientRect().top - arriba } : null,
      scrollTop: caja.scrollTop,
    };
  });

/** Where message `id` stands against the top of the view, if it is drawn. */
const alturaDe = (page: Page, id: string) =>
  page.evaluate((i) => {
    const caja = document.querySelector("[data-lista-mensajes]")!;
    const m = caja.querySelector(`[data-mensaje="${i}"]`)?.closest("[role=listitem]");
    return m ? m.getBoundingClientRect().top - caja.getBoundingClientRect().top : null;
  }, id);

/** Waits until the view has stopped moving for a few frames (a wheel's scroll, a measurement). */
const quieta = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<void>((ok) => {
        const caja = document.querySelector("[data-lista-mensajes]")!;
        let antes = "", iguales = 0;
        const mirar = () => {
          const fila = caja.querySelector("[role=listitem]");
          const ahora = `${caja.scrollTop}|${caja.scrollHeight}|${fila?.getBoundingClientRect().top}`;
          iguales = ahora === antes ? iguales + 1 : 0;
          antes = ahora;
          if (iguales >= 8) ok();
          else requestAnimationFrame(mirar);
        };
        requestAnimationFrame(mirar);
      }),
  );

const paginasPedidas = async (page: Page) => (await llamadas(page, "list_messages")).filter((l) => l.args?.sessionId === "larga" && l.args?.offset).length;

async function abrirLarga(page: Page, pagina: string) {
  await abrirChat(page, pagina, { sesiones, ruta: "/chat/larga", guion });
  await expect(page.locator(`[data-mensaje=m${TOTAL - 1}]`)).toBeVisible();
  await expect.poll(async () => (await leer(page)).total).toBe(60);
}

test.describe("a long conversation", () => {
  test("ten older pages, by scrolling up and by the button: the message being read stays in place and the drawn rows stay few", async ({ page, pagina }) => {
    test.setTimeout(90_000);
    await abrirLarga(page, pagina);
    const inicio = await leer(page);
    // The rows drawn are the list's items, as a screen reader finds them.
    expect(await page.getByRole("list", { name: "Mensajes de la conversación" }).ariaSnapshot()).toMatch(/^- list "Mensajes de la conversación":\n {2}- listitem/);
    await page.evaluate(() => ((window as any).__KAV_FAKE__.estado.retener = true));
    const caja = (await page.locator("[data-lista-mensajes]").boundingBox())!;
    const boton = page.getByRole("button", { name: /Cargar mensajes anteriores|Cargando…/ });
    const lecturas: Lectura[] = [inicio];

    for (let i = 0; i < 10; i++) {
      const pedidas = await paginasPedidas(page);
      const como = (["rueda", "teclado", "arriba"] as const)[i % 3];
      if (como === "rueda") {
        // Reading upwards with the wheel: the page is asked for before the top is reached.
        await page.mouse.move(caja.x + caja.width / 2, caja.y + caja.height / 2);
        for (let vez = 0; vez < 60 && (await paginasPedidas(page)) === pedidas; vez++) {
          await page.mouse.wheel(0, -500);
          await page.waitForTimeout(30);
        }
      } else if (como === "teclado") {
        // A keyboard user on the button presses it where they stand; the view does not go to it.
        await boton.evaluate((b: HTMLElement) => b.focus({ preventScroll: true }));
        await page.keyboard.press("Enter");
      } else {
        // At the very top, with the first message loaded under the button, the button is clicked.
        await page.locator("[data-lista-mensajes]").evaluate((c) => (c.scrollTop = 0));
        await quieta(page);
        if ((await paginasPedidas(page)) === pedidas) await boton.click();
      }
      await expect.poll(() => paginasPedidas(page)).toBe(pedidas + 1);
      await quieta(page);
      const antes = await leer(page);
      expect(antes.leida).not.toBeNull();

      await page.evaluate(() => (window as any).__KAV_FAKE__.estado.esperas.splice(0).forEach((soltar: () => void) => soltar()));
      await expect.poll(async () => (await leer(page)).total).toBe(60 * (i + 2));
      await quieta(page);
      const despues = await leer(page);
      lecturas.push(despues);
      // The message read before the page came is still there, where it was.
      const y = await alturaDe(page, antes.leida!.id);
      expect(y, `page ${i + 1}: ${antes.leida!.id}`).not.toBeNull();
      expect(Math.abs(y! - antes.leida!.y), `page ${i + 1}: ${antes.leida!.id} moved`).toBeLessThanOrEqual(2);
      if (como === "teclado") await expect(boton).toBeFocused();
    }

    // 660 messages loaded: the page draws about as much as it did with 60.
    const filas = lecturas.map((l) => l.filas);
    const elementos = lecturas.map((l) => l.elementos);
    test.info().annotations.push({ type: "drawn", description: `rows ${filas.join(" ")}; elements ${elementos.join(" ")}` });
    expect(Math.max(...filas), `rows drawn: ${filas}`).toBeLessThanOrEqual(45);
    expect(Math.max(...elementos), `elements: ${elementos}`).toBeLessThanOrEqual(inicio.elementos * 2);
    expect(await paginasPedidas(page)).toBe(10);
  });

  test("with every page loaded, a new turn leaves each message once, in order, and the keyboard reaches them", async ({ page, pagina }) => {
    test.setTimeout(90_000);
    await abrirLarga(page, pagina);
    const boton = page.getByRole("button", { name: /Cargar mensajes anteriores|Cargando…/ });
    await boton.evaluate((b: HTMLElement) => b.focus({ preventScroll: true }));
    for (let i = 1; i < TOTAL / 60; i++) {
      await page.keyboard.press("Enter");
      await expect.poll(async () => (await leer(page)).total).toBe(Math.min(TOTAL, 60 * (i + 1)));
    }
    // The last page is full: one more read finds nothing older and the button goes.
    await page.keyboard.press("Enter");
    await expect(boton).toHaveCount(0);
    expect((await leer(page)).total).toBe(TOTAL);

    // The turn: the agent stores the question and the reply, and the newest page is read again.
    const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
    await campo.fill("Otra pregunta");
    await campo.press("Enter");
    await expect.poll(async () => (await llamadas(page, "send_message")).length).toBe(1);
    const evento = (event: unknown) => emitir(page, "chat:stream:larga", { event, runId: "run-1" });
    await evento({ type: "assistant.delta", delta: "Hecho." });
    await page.evaluate(() => {
      const l = (window as any).__KAV_FAKE__.estado.larga;
      l.push({ id: "m3000", role: "user", content: "Otra pregunta", created_at: "2026-12-01T11:00:00Z" });
      l.push({ id: "m3001", role: "assistant", content: "Hecho.", created_at: "2026-12-01T11:00:05Z" });
    });
    await evento({ type: "assistant.completed", content: "Hecho." });
    await evento({ type: "run.completed", run_id: "g1" });
    await evento({ type: "stream.end" });
    await expect(page.locator("[data-mensaje=m3001]")).toBeVisible();
    await expect(page.locator("[data-lista-mensajes] [data-vivo]")).toHaveCount(0);
    await expect.poll(async () => (await leer(page)).total).toBe(TOTAL + 2);

    // Read upwards from the end past where the newest page began before the turn (m2940, m2941
    // left it): every message drawn stands at its own place, none missing, none twice.
    const vistos = new Map<string, number>();
    for (let vez = 0; vez < 80 && ![...vistos.values()].some((p) => p <= TOTAL - 80); vez++) {
      const filas = await page.evaluate(() => {
        const caja = document.querySelector("[data-lista-mensajes]")!;
        const r = [...caja.querySelectorAll("[role=list] [role=listitem]")].map((f) => [f.querySelector("[data-mensaje]")?.getAttribute("data-mensaje"), Number(f.getAttribute("aria-posinset"))] as const);
        caja.scrollTop -= 400;
        return r;
      });
      const ids = filas.map(([id]) => id);
      expect(new Set(ids).size, `drawn twice: ${ids}`).toBe(ids.length);
      for (const [id, pos] of filas) if (id) vistos.set(id, pos);
      await quieta(page);
    }
    for (let i = TOTAL - 80; i < TOTAL + 2; i++) expect(vistos.get(`m${i}`), `m${i}`).toBe(i + 1);

    // From the top, the first messages are the conversation's first.
    await page.locator("[data-lista-mensajes]").evaluate((c) => (c.scrollTop = 0));
    await expect(page.locator("[role=listitem][aria-posinset='1'] [data-mensaje=m0]")).toBeVisible();

    // Tab walks on through the messages' actions beyond the drawn window, the focus never on the page.
    const acciones = page.locator("[role=listitem][aria-posinset='1'] button").first();
    await acciones.focus();
    for (let i = 0; i < 150; i++) await page.keyboard.press("Tab");
    const enFoco = await page.evaluate(() => {
      const a = document.activeElement!;
      return { body: a === document.body, pos: Number(a.closest("[role=listitem]")?.getAttribute("aria-posinset") ?? 0) };
    });
    expect(enFoco.body).toBe(false);
    expect(enFoco.pos).toBeGreaterThan(25);
  });

  test("messages stored from elsewhere while it is open: the older pages go on from where the list ends, none skipped", async ({ page, pagina }) => {
    test.setTimeout(60_000);
    const mensaje = (i: number) => ({ id: `e${i}`, role: i % 2 ? "assistant" : "user", content: `Mensaje número ${i}`, created_at: "2026-12-01T10:00:00Z" });
    // A conversation at work on the agent's side: the list reads its newest page every 4 s.
    await abrirChat(page, pagina, {
      sesiones: [{ id: "s1", title: "En marcha", updated_at: new Date().toISOString(), is_active: true }],
      ruta: "/chat/s1",
      mensajes: { s1: Array.from({ length: 130 }, (_, i) => mensaje(i)) as never },
    });
    const ultima = (id: string) => page.locator("[role=listitem]").filter({ has: page.locator(`[data-mensaje=${id}]`) });
    await expect(ultima("e129")).toHaveAttribute("aria-setsize", "60");
    // Twice twenty more, each read before the next comes: forty leave the newest page and stay.
    for (const desde of [130, 150]) {
      await page.evaluate(
        (nuevos) => (window as any).__KAV_FAKE__.estado.chat.mensajes.s1.push(...nuevos),
        Array.from({ length: 20 }, (_, i) => mensaje(desde + i)),
      );
      await expect(ultima(`e${desde + 19}`)).toHaveAttribute("aria-setsize", String(desde - 70 + 20), { timeout: 10_000 });
    }
    const boton = page.getByRole("button", { name: /Cargar mensajes anteriores|Cargando…/ });
    await boton.evaluate((b: HTMLElement) => b.focus({ preventScroll: true }));
    await page.keyboard.press("Enter");
    await expect(ultima("e169")).toHaveAttribute("aria-setsize", "160");
    await page.keyboard.press("Enter");
    await expect(boton).toHaveCount(0);
    await expect(ultima("e169")).toHaveAttribute("aria-posinset", "170");
    // The first page older than the kept ones ends at the oldest of them: nothing asked for
    // twice, and the last read finds the start.
    const offsets = (await llamadas(page, "list_messages")).filter((l) => l.args?.offset).map((l) => l.args?.offset);
    expect(offsets).toEqual([99, 159, 169]);
    await page.locator("[data-lista-mensajes]").evaluate((c) => (c.scrollTop = 0));
    await expect(page.locator("[role=listitem][aria-posinset='1'] [data-mensaje=e0]")).toBeVisible();
  });
});
