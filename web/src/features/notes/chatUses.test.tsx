import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../platform/i18n";
import { prepararVozedav } from "./panelTestSetup";
import { useVozedavStore } from "./useVozedavStore";
import { crearTareaDesdeMensaje, guardarEnNotas } from "./chatUses";

const s = () => useVozedavStore.getState();
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
prepararVozedav({ tenant: "g1:ana" });

describe("message actions", () => {
  it.each([
    ["## **Resumen** de ventas\n\ncifras", "Resumen** de ventas", "Resumen** de ventas"],
    ["- " + "x".repeat(80), "x".repeat(45), "x".repeat(50)],
    ["\nsegunda línea", "Nota desde Kav·", "Tarea desde Kav·"],
  ])("%j gives the page %j and the task %j", (texto, pagina, tarea) => {
    const n = guardarEnNotas(texto);
    expect(n).toMatchObject({ title: pagina, content: texto, folderId: null });
    expect(s().activeNoteId).toBe(n.id);
    const t = crearTareaDesdeMensaje(texto);
    expect(t).toMatchObject({ title: tarea, columnId: "todo", priority: "medium", aiAssigned: true, tags: ["chat", "kav"] });
    expect(t.description).toBe(texto.slice(0, 300));
  });
});
