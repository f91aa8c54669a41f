// What moves on the chat screen while the agent works, once it is done, in a window at rest and
// for a user who asked for less motion. Every style-sheet and script animation of the page is
// read through the page's own animation list.
import type { Page } from "@playwright/test";
import { emitir, llamadas } from "./fakeBridge";
import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

const ahora = () => new Date().toISOString();
const sesiones = [
  { id: "s1", title: "Uno", updated_at: ahora() },
  { id: "s2", title: "Dos", updated_at: ahora() },
];

interface Animada {
  nombre: string;
  estado: string;
  vueltas: number | null;
  donde: string;
}

/** The page's animations: name, play state, iterations (null: endless) and the element's marks. */
function animaciones(page: Page): Promise<Animada[]> {
  return page.evaluate(() =>
    document.getAnimations().map((a) => {
      const objetivo = (a.effect as KeyframeEffect | null)?.target as Element | null;
      const vueltas = a.effect?.getTiming().iterations ?? 1;
      const marcado = objetivo?.closest("[data-orbe], [data-sesion], [data-actividad-actual], [data-tarjeta-tareas], [data-mensaje], [data-conexion]");
      return {
        nombre: (a as CSSAnimation).animationName ?? a.id ?? a.constructor.name,
        estado: a.playState,
        vueltas: vueltas === Infinity ? null : Number(vueltas),
        donde: marcado ? marcado.outerHTML.slice(0, 60) : (objetivo?.outerHTML.slice(0, 60) ?? "?"),
      };
    }),
  );
}

const sinFin = (l: Animada[]) => l.filter((a) => a.vueltas === null);
const enMarcha = (l: Animada[]) => l.filter((a) => a.estado === "running");

async function enviar(page: Page, texto: string) {
  const campo = page.getByRole("textbox", { name: "Mensaje a Lía…" });
  await campo.fill(texto);
  await campo.press("Enter");
  await expect.poll(async () => (await llamadas(page, "send_message")).length).toBeGreaterThan(0);
}

const evento = (page: Page, event: unknown) => emitir(page, "chat:stream:s1", { event, runId: "run-1" });

/** A run with a step under way, a plan with a task in progress and some text written. */
async function trabajar(page: Page) {
  await enviar(page, "Prepárame el presupuesto");
  await evento(page, { type: "tool.started", tool_name: "read_file", tool_call_id: "c1", input: { path: "/opt/data/work/outputs/tarifas.pdf" } });
  await expect(page.locator("[data-actividad-actual]")).toContainText("Consultando tarifas.pdf");
  await evento(page, { type: "tool.started", tool_name: "todo", tool_call_id: "p1", arguments: { todos: [{ content: "Leer tarifas", status: "in_progress" }, { content: "Calcular", status: "pending" }] } });
  await expect(page.locator("[data-orbe]")).toBeVisible();
  await expect(page.locator("[data-sesion=s1]")).toContainText("Ejecutando tarea…");
  await expect(page.locator("[data-tarjeta-tareas] [data-estado=haciendo]")).toBeVisible();
}

async function terminar(page: Page) {
  await page.evaluate(() => {
    (window as any).__KAV_FAKE__.estado.chat.mensajes.s1 = [
      { id: "m1", role: "user", content: "Prepárame el presupuesto", created_at: new Date().toISOString() },
      { id: "m2", role: "assistant", content: "El total es 1.200 €.", created_at: new Date().toISOString() },
    ];
  });
  await evento(page, { type: "assistant.delta", delta: "El total es 1.200 €." });
  await evento(page, { type: "assistant.completed", content: "El total es 1.200 €." });
  await evento(page, { type: "run.completed", run_id: "g1" });
  await evento(page, { type: "stream.end" });
  await expect(page.locator("[data-sesion=s1]")).not.toContainText("Ejecutando tarea…");
  await expect(page.locator("[data-orbe]")).toHaveCount(0);
}

/** Makes the window hidden or unfocused through the signals the page itself listens to. */
async function dejarEnReposo(page: Page, como: "oculta" | "sin foco") {
  await page.evaluate((c) => {
    if (c === "oculta") {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    } else {
      document.hasFocus = () => false;
      window.dispatchEvent(new Event("blur"));
    }
  }, como);
  await expect(page.locator("html")).toHaveAttribute("data-en-reposo", "");
}

async function volverDelReposo(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    document.hasFocus = () => true;
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("focus"));
  });
  await expect(page.locator("html")).not.toHaveAttribute("data-en-reposo", "");
}

test.describe("motion on the chat screen", () => {
  test("signs of work move only as they begin, and once the run has ended nothing is left moving", async ({ page, pagina }) => {
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    await trabajar(page);
    const durante = await animaciones(page);
    // The orb, the sidebar's running row, the current step and the task in progress all move.
    expect(durante.length).toBeGreaterThan(0);
    expect(sinFin(durante)).toEqual([]);

    await terminar(page);
    expect(sinFin(await animaciones(page))).toEqual([]);
    // Everything still moving ends by itself: the screen comes to rest.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    expect(enMarcha(await animaciones(page))).toEqual([]);
  });

  for (const como of ["oculta", "sin foco"] as const) {
    test(`a window ${como === "oculta" ? "hidden" : "without the focus"} runs no animation, and what arrives meanwhile shows at once`, async ({ page, pagina }) => {
      await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
      await dejarEnReposo(page, como);
      await trabajar(page);
      expect(enMarcha(await animaciones(page))).toEqual([]);
      await terminar(page);
      expect(enMarcha(await animaciones(page))).toEqual([]);
      // The reply that came in while the window was at rest is there to be read, not held at
      // the first frame of its entry.
      const respuesta = page.locator("[data-rol=assistant]").filter({ hasText: "El total es 1.200 €." });
      await expect(respuesta).toBeVisible();
      const opacidades = await respuesta.evaluate((el) => {
        const l: number[] = [];
        for (let e: Element | null = el; e; e = e.parentElement) l.push(Number(getComputedStyle(e).opacity));
        return l;
      });
      expect(Math.min(...opacidades)).toBe(1);
      // Nor does it slide in late when the window is looked at again.
      await volverDelReposo(page);
      expect((await animaciones(page)).filter((a) => a.nombre === "kav-entrada-mensaje")).toEqual([]);
    });
  }

  test("with the reduced-motion setting nothing animates, during the run or after it", async ({ page, pagina }) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await abrirChat(page, pagina, { sesiones, ruta: "/chat/s1" });
    await trabajar(page);
    expect(await animaciones(page)).toEqual([]);
    await terminar(page);
    await expect(page.locator("[data-rol=assistant]").filter({ hasText: "El total es 1.200 €." })).toBeVisible();
    expect(await animaciones(page)).toEqual([]);
  });
});
