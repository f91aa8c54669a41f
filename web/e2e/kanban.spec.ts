// The kanban board against a fake agent board that files every new task under "todo", as the
// agent does, and answers creates at once or two seconds late.
import type { Page } from "@playwright/test";
import { abrirChat } from "./chatScreen";
import { llamadas, responder, type Guion } from "./fakeBridge";
import { expect, test } from "./server";

const tablero = (cuerpo: string) => ({ js: `if (!estado.tablero) estado.tablero = []; const b = estado.tablero; ${cuerpo}` });

function guionTablero(retrasoCreacionMs: number): Guion {
  return {
    list_kanban_tasks: tablero("return JSON.parse(JSON.stringify(b));"),
    create_kanban_task: {
      ...tablero(`const t = {id: "k-" + (b.length + 1), title: args.title, body: args.body ?? null, status: "todo",
        priority: args.priority, assignee: null, created_at: 1765900000, completed_at: null, comment_count: null};
        b.push(t); return {...t};`),
      retrasoMs: retrasoCreacionMs,
    },
    move_kanban_task: tablero(`const t = b.find((x) => x.id === args.id);
      if (!t) throw {kind: "gateway_response", message: "gateway returned 404: task not found"};
      t.status = args.status; return {...t};`),
    update_kanban_task: tablero(`const t = b.find((x) => x.id === args.id); return {...t};`),
    delete_kanban_task: tablero(`estado.tablero = b.filter((x) => x.id !== args.id); return null;`),
  };
}

const columna = (page: Page, id: string) => page.locator(`[data-columna="${id}"]`);
const tarjeta = (page: Page, titulo: string) => page.locator("[data-tarea]").filter({ hasText: titulo });
const estadoEnTablero = (page: Page, titulo: string) =>
  page.evaluate((t) => ((window as any).__KAV_FAKE__.estado.tablero ?? []).find((x: any) => x.title === t)?.status ?? null, titulo);

async function abrirTablero(page: Page, pagina: string, retrasoCreacionMs = 0) {
  await abrirChat(page, pagina, { guion: guionTablero(retrasoCreacionMs) });
  await page.locator('[data-vista="kanban"]').click();
  await expect(page.locator("[data-tablero]")).toBeVisible();
  await expect.poll(async () => (await llamadas(page, "list_kanban_tasks")).length).toBeGreaterThan(0);
}

async function altaRapida(page: Page, enColumna: string, titulo: string) {
  await columna(page, enColumna).getByRole("button", { name: "Nueva Tarea" }).click();
  await columna(page, enColumna).getByPlaceholder("Título de la tarea...").fill(titulo);
  await page.keyboard.press("Enter");
}

for (const retraso of [0, 2000]) {
  test.describe(`kanban board, creates answered ${retraso ? "2 s late" : "at once"}`, () => {
    test("a card made in any column stays there once the board answers, and the board is told", async ({ page, pagina }) => {
      await abrirTablero(page, pagina, retraso);
      const destinos = { in_progress: "ready", review: "review", done: "done" } as const;
      for (const c of Object.keys(destinos)) await altaRapida(page, c, `Tarea en ${c}`);
      for (const [c, estado] of Object.entries(destinos)) {
        await expect.poll(() => estadoEnTablero(page, `Tarea en ${c}`), { timeout: 10_000 }).toBe(estado);
        await expect(columna(page, c).locator("[data-tarea]").filter({ hasText: `Tarea en ${c}` })).toBeVisible();
      }
      expect((await llamadas(page, "move_kanban_task")).length).toBe(3);
      await expect(columna(page, "todo").locator("[data-tarea]")).toHaveCount(0);
      // The next pull reads the board's columns, which now agree.
      await page.keyboard.press("Escape");
      await page.locator('[data-vista="kanban"]').click();
      await expect(columna(page, "review").locator("[data-tarea]")).toHaveCount(1);
      await expect(columna(page, "todo").locator("[data-tarea]")).toHaveCount(0);
    });

    test("a card moved before its create is answered keeps the move, sent after the create", async ({ page, pagina }) => {
      await abrirTablero(page, pagina, retraso);
      await page.locator("[data-nueva-tarea]").click();
      await tarjeta(page, "Nueva Tarea").getByRole("button", { name: "Mover a En Progreso" }).click();
      await expect(columna(page, "in_progress").locator("[data-tarea]").filter({ hasText: "Nueva Tarea" })).toBeVisible();
      await expect.poll(() => estadoEnTablero(page, "Nueva Tarea"), { timeout: 10_000 }).toBe("ready");
      await expect.poll(async () => (await llamadas(page, "move_kanban_task")).map((l) => l.args)).toEqual([{ id: "k-1", status: "ready" }]);
      await expect(columna(page, "in_progress").locator("[data-tarea]").filter({ hasText: "Nueva Tarea" })).toBeVisible();
      await expect(columna(page, "todo").locator("[data-tarea]")).toHaveCount(0);
    });
  });
}

test("a move the board refuses after a create brings the card back where the board has it, and says so", async ({ page, pagina }) => {
  await abrirTablero(page, pagina);
  await responder(page, "move_kanban_task", { error: { kind: "gateway_response", message: "gateway returned 500: boom" } });
  await altaRapida(page, "review", "Revisar contrato");
  await expect(page.getByText("No se pudo completar el cambio. Comprueba la conexión e inténtalo de nuevo.")).toBeVisible();
  const enTodo = columna(page, "todo").locator("[data-tarea]").filter({ hasText: "Revisar contrato" });
  await expect(enTodo).toBeVisible();
  await expect(enTodo.locator("[data-error-sync]")).toBeVisible();
});

test("Escape and the back gesture close the task drawer and leave the board; a second Escape closes the board", async ({ page, pagina }) => {
  await abrirTablero(page, pagina);
  await altaRapida(page, "todo", "Preparar demo");
  await tarjeta(page, "Preparar demo").click();
  const cajon = page.getByRole("dialog", { name: "Detalles de la Tarea" });
  await expect(cajon).toBeVisible();
  await cajon.getByRole("heading", { name: "Detalles de la Tarea" }).click();
  await page.keyboard.press("Escape");
  await expect(cajon).toBeHidden();
  await expect(page.locator("[data-tablero]")).toBeVisible();

  await tarjeta(page, "Preparar demo").click();
  await expect(cajon).toBeVisible();
  // The back gesture too closes the drawer first.
  await page.goBack();
  await expect(cajon).toBeHidden();
  await expect(page.locator("[data-tablero]")).toBeVisible();

  // Escape on the board itself, with no drawer, still closes the board.
  await page.keyboard.press("Escape");
  await expect(page.locator("[data-tablero]")).toBeHidden();
});
