// One user, one colour: the "Iniciada por" dot of a conversation and that user's presence dot.
import { abrirChat, fila } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { expect, test } from "./server";

test("a colleague who started a conversation and is in it has the same colour in both dots", async ({ page, pagina }) => {
  // Long enough names pass 2^31 in the hash, where a signed and an unsigned sum part ways.
  const colegas = ["ana.garcia", "luis", "maria.jose.fernandez@empresa.es"];
  await abrirChat(page, pagina, {
    sesiones: colegas.map((u, i) => ({ id: `s${i}`, title: `Conversación ${i}`, updated_at: new Date().toISOString(), iniciada_por_usuario: u })),
  });
  await emitir(page, "kav:presencia", { tipo: "estado", personas: colegas.map((u, i) => ({ usuario: u, session_id: `s${i}` })) });
  for (let i = 0; i < colegas.length; i++) {
    const f = fila(page, `s${i}`);
    await expect(f.locator("[data-persona]")).toHaveCount(1);
    const autor = await f.getByText(/Iniciada por/).locator("span").first().evaluate((e) => getComputedStyle(e).backgroundColor);
    const presente = await f.locator("[data-persona]").evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(autor, colegas[i]).toBe(presente);
  }
});
