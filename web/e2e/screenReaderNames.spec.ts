// What a screen reader reads of the chat screen: a conversation row by its title with the rest
// said once after it, each reply by the assistant's name, and the vault's English name as English.
import { abrirChat, fila } from "./chatScreen";
import { emitir } from "./fakeBridge";
import { expect, test } from "./server";

const ahora = () => new Date().toISOString();

test("a row is named by its title and described once; replies are read as the assistant's", async ({ page, pagina }) => {
  await abrirChat(page, pagina, {
    sesiones: [
      { id: "s1", title: "Informe trimestral", updated_at: ahora(), preview: "¿Lo resumes en dos líneas?", iniciada_por_usuario: "luis" },
      { id: "s2", title: "Viaje a Lisboa", updated_at: ahora(), preview: "Billetes" },
    ],
    mensajes: {
      s1: [
        { id: "m1", role: "user", content: "¿Me resumes el informe?", created_at: ahora() },
        { id: "m2", role: "assistant", content: "Ventas al alza.", created_at: ahora() },
      ],
    },
    ruta: "/chat/s1",
    guion: {
      // The agent's profile keeps its internal name; the team calls the assistant Vera.
      list_profiles: { ok: [{ id: "default", name: "Principal", active: true }] },
      get_personalizacion: { ok: { disponible: true, datos: { identidad: { nombre: "Vera" }, preferencias: {}, logo: null, permisos: { puede_editar: false } } } },
      toggle_pinned_session: { ok: null },
      get_tags_state: { ok: { tags: [], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: ["s1"] } },
    },
  });
  await emitir(page, "kav:presencia", { tipo: "estado", personas: [{ usuario: "luis", session_id: "s1" }] });
  const f = fila(page, "s1");
  await expect(f.locator("[data-persona]")).toHaveCount(1);
  await expect(f).toHaveAccessibleName("Informe trimestral");
  // Who is here, the time, who started it, the excerpt and that it is pinned, each once and
  // nothing else.
  const hace = (await f.locator("[data-hace]").innerText()).trim();
  await expect(f).toHaveAccessibleDescription(`Luis está aquí ${hace} Iniciada por luis ¿Lo resumes en dos líneas? Fijada`);
  await expect(fila(page, "s2")).toHaveAccessibleName("Viaje a Lisboa");

  // Each reply is read as written by the assistant the team named, not by the profile's internal name.
  const respuesta = page.locator('[role=listitem]').filter({ has: page.locator('[data-mensaje="m2"]') });
  await expect(respuesta).toContainText("Vera:");
  await expect(page.locator("[data-lista-mensajes]")).not.toContainText("Principal:");

  // "Vault" is said as the English word it is.
  await expect(page.locator('[data-vista="vault"] [lang="en"], [data-vista="vault"][lang="en"]')).toHaveText(/Vault/);
});
