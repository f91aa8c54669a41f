import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { useConfigStore } from "../../platform/stores/config";
import type { AppConfig } from "../../platform/stores/configTypes";
import { acentoPintado, ChatConAjustes, elegirColor, pintadoDe, prepararVentana, Proveedores, puente } from "./windowTestSetup";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { useTtsStore } from "../read-aloud";
import SettingsView from "./SettingsView";

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  // The chat screen loads the settings on first use; loaded here, fake timers need not wait for it.
  await import("./SettingsModal");
});
prepararVentana();

const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

/** The chat screen with its settings window open, on a clock moved by hand. */
async function abrirChatConAjustes() {
  vi.useFakeTimers();
  const p = puente();
  render(
    <Proveedores>
      <ChatConAjustes />
    </Proveedores>,
  );
  await pasar(0);
  return p;
}

describe("closing the settings window", () => {
  it("on the settings route, leaving before the delay drops the change and undoes its preview", async () => {
    vi.useFakeTimers();
    const p = puente();
    useTtsStore.setState({ isPlaying: true, activeMessageId: "m1", loadingMessageId: null });
    render(
      <Proveedores>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route path="/settings" element={<SettingsView />} />
            <Route path="/chat" element={<p>pantalla del chat</p>} />
          </Routes>
        </MemoryRouter>
      </Proveedores>,
    );
    await pasar(0);
    // Taken before the language changes: its text follows the language.
    const volver = screen.getByRole("button", { name: "Volver al chat" });
    elegirColor("#112233");
    fireEvent.change(screen.getByRole("combobox", { name: "Idioma" }), { target: { value: "en" } });
    expect(acentoPintado()).toBe(pintadoDe("#112233"));
    expect(document.documentElement.lang).toBe("en");

    await pasar(300);
    fireEvent.click(volver);
    expect(screen.getByText("pantalla del chat")).toBeTruthy();
    expect(acentoPintado()).toBe("");
    expect(document.documentElement.lang).toBe("es");
    expect(useTtsStore.getState().isPlaying).toBe(false);

    await pasar(2000);
    expect(p.de("update_config")).toHaveLength(0);
    expect(useConfigStore.getState().config.ui).toMatchObject({ accent_color: null, locale: "es" });
    expect(acentoPintado()).toBe("");
  }, 30_000);

  it("in the chat screen, closing before the delay still saves the change once the delay is over", async () => {
    const p = await abrirChatConAjustes();
    elegirColor("#112233");
    expect(acentoPintado()).toBe(pintadoDe("#112233"));
    await pasar(100);
    fireEvent.click(screen.getByRole("button", { name: "Volver al chat" }));
    expect(acentoPintado()).toBe("");

    await pasar(299);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(p.de("update_config")).toHaveLength(0);
    await pasar(1);
    expect(p.de("update_config")).toHaveLength(1);
    expect((p.de("update_config")[0].args as { config: AppConfig }).config.ui.accent_color).toBe("#112233");
    expect(useConfigStore.getState().config.ui.accent_color).toBe("#112233");
    expect(acentoPintado()).toBe(pintadoDe("#112233"));

    // Opened again, the window shows what was saved.
    fireEvent.click(screen.getByRole("button", { name: "abrir ajustes" }));
    await pasar(0);
    expect(screen.getByText("#112233")).toBeTruthy();
  }, 30_000);

  it("opened again before the delay, the change is neither lost nor saved twice", async () => {
    const p = await abrirChatConAjustes();
    elegirColor("#445566");
    fireEvent.click(screen.getByRole("button", { name: "Volver al chat" }));
    expect(acentoPintado()).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "abrir ajustes" }));
    await pasar(0);
    expect(screen.getByText("#445566")).toBeTruthy();
    expect(acentoPintado()).toBe(pintadoDe("#445566"));
    await pasar(1000);
    expect(p.de("update_config")).toHaveLength(1);
    expect(useConfigStore.getState().config.ui.accent_color).toBe("#445566");
  }, 30_000);
});

describe("one working copy for the whole window", () => {
  const asistente = {
    disponible: true,
    datos: {
      identidad: { nombre: "Lía" },
      preferencias: {},
      reglas: { identidad: { nombre: { tipo: "texto", requerido: true, max: 40, una_linea: true } }, preferencias: {} },
      permisos: { puede_editar: true },
      logo: null,
    },
  };

  it("the voice and the interface save together, and an unsaved assistant swaps the indicator for its button", async () => {
    const p = puente({ get_personalizacion: () => asistente });
    render(
      <Proveedores>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route path="/settings" element={<SettingsView />} />
          </Routes>
        </MemoryRouter>
      </Proveedores>,
    );
    const indicador = () => document.querySelector<HTMLElement>("[data-autoguardado]")!;
    fireEvent.click(document.querySelector("[data-seccion-nav=personalizacion]")!);
    fireEvent.change(await screen.findByLabelText("Voz del Asistente"), { target: { value: "es-MX-DaliaNeural" } });
    fireEvent.click(document.querySelector("[data-seccion-nav=ui]")!);
    fireEvent.click(screen.getByRole("radio", { name: "Claro" }));
    await waitFor(() => expect(useConfigStore.getState().config.ui.theme).toBe("light"));
    // Whether one save or two, none of them took back the other section's change.
    for (const l of p.de("update_config")) expect((l.args as { config: AppConfig }).config.tts.voice).toBe("es-MX-DaliaNeural");
    expect(useConfigStore.getState().config.tts.voice).toBe("es-MX-DaliaNeural");
    await waitFor(() => expect(indicador().textContent).toContain("Guardado"));
    expect(indicador().hidden).toBe(false);
    expect(screen.queryByRole("button", { name: "Guardar asistente" })).toBeNull();

    fireEvent.click(document.querySelector("[data-seccion-nav=personalizacion]")!);
    fireEvent.click(screen.getByRole("tab", { name: "Identidad" }));
    fireEvent.change(screen.getByLabelText("Cómo se llama"), { target: { value: "Nora" } });
    expect(screen.getByRole("button", { name: "Guardar asistente" })).toBeTruthy();
    expect(indicador().hidden).toBe(true);
  }, 30_000);
});
