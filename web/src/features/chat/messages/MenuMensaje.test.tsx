import { fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../platform/i18n";
import { useVozedavStore } from "../../notes";
import { prepararVozedav } from "../../notes/panelTestSetup";
import MenuMensaje, { type DatosMenu } from "./MenuMensaje";

const s = () => useVozedavStore.getState();

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
prepararVozedav({ tenant: "g1:ana" });

describe("message menu: saving to notes and making a task", () => {
  const datos = (d: Partial<DatosMenu>): DatosMenu => ({ x: 0, y: 0, messageId: "m1", rol: "user", contenido: "", objetivo: "", ...d });
  const abrir = (d: DatosMenu) =>
    render(<MenuMensaje datos={d} sessionId="s1" acciones={{ citar: vi.fn(), enviar: vi.fn(), editar: vi.fn() }} cerrar={vi.fn()} />);

  it.each([
    ["a user message, whole", datos({ contenido: "Comprar material\nmañana" }), "Comprar material", "Comprar material\nmañana"],
    ["a user message, selection", datos({ contenido: "Todo el texto", objetivo: "sólo esto" }), "sólo esto", "sólo esto"],
    ["a reply, cut to 5000", datos({ rol: "assistant", contenido: "y".repeat(6000) }), "y".repeat(45), "y".repeat(5000)],
  ])("%s", (_, d, titulo, contenido) => {
    const menu = abrir(d);
    fireEvent.click(screen.getByText("Guardar en Notas"));
    expect(s().notes.find((n) => n.id === s().activeNoteId)).toMatchObject({ title: titulo, content: contenido });
    menu.unmount();
    abrir(d);
    fireEvent.click(screen.getByText("Crear Tarea Kanban"));
    const tarea = s().tasks[0];
    expect(tarea.description).toBe(contenido.slice(0, 300));
    expect(tarea.tags).toEqual(["chat", "kav"]);
  });
});
