import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ProveedorCopiaDeTrabajo, useCopiaDeTrabajo } from "../workingCopy";
import SeccionInterfaz from "../SeccionInterfaz";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { useConfigStore } from "../../../platform/stores/config";
import { configPorDefecto, type AppConfig } from "../../../platform/stores/configTypes";
import { instalarPuente } from "../../../test/bridge";
import { useTtsStore } from "../../read-aloud";
import { PanelVoz, regionDeVoz } from "./PanelesAsistente";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
const inicial = useConfigStore.getState();
beforeEach(() => {
  useConfigStore.setState({ ...inicial, config: configPorDefecto(), loaded: true }, true);
  useTtsStore.setState({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
});

// Both sections inside one open window, as the settings place them.
function Ventana() {
  const trabajo = useCopiaDeTrabajo(true);
  return (
    <ProveedorCopiaDeTrabajo value={trabajo}>
      <SeccionInterfaz trabajo={trabajo} />
      <PanelVoz />
    </ProveedorCopiaDeTrabajo>
  );
}

const montar = () =>
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <Ventana />
      </ToastProvider>
    </QueryClientProvider>,
  );

describe("voice panel", () => {
  it("saves the voice with the settings' one working copy, so neither section undoes the other", async () => {
    const p = instalarPuente({
      update_config: (a) => (a as { config: AppConfig }).config,
      "autostart:is_enabled": () => false,
      listar_carpetas_de_trabajo: () => [],
      get_personalizacion: () => ({ disponible: false, datos: null }),
    });
    montar();
    fireEvent.click(screen.getByRole("radio", { name: "Claro" }));
    await waitFor(() => expect(p.de("update_config")).toHaveLength(1));
    fireEvent.change(screen.getByLabelText("Voz del Asistente"), { target: { value: "es-MX-DaliaNeural" } });
    fireEvent.change(screen.getByLabelText("Velocidad de lectura"), { target: { value: "+15%" } });
    await waitFor(() => expect(p.de("update_config")).toHaveLength(2));
    fireEvent.click(screen.getByRole("radio", { name: "Compacta" }));
    await waitFor(() => expect(p.de("update_config")).toHaveLength(3));
    const ultima = (p.de("update_config")[2].args as { config: AppConfig }).config;
    expect(ultima.ui).toMatchObject({ theme: "light", density: "compact" });
    expect(ultima.tts).toMatchObject({ voice: "es-MX-DaliaNeural", rate: "+15%" });
    expect(screen.getByRole("option", { name: "1.15x (Rápida)" })).toBeTruthy();
  }, 30_000);

  it("names each voice with its region in the page's language", () => {
    expect(regionDeVoz("es-MX", "es")).toBe("México");
    expect(regionDeVoz("es-US", "en")).toBe("United States");
    expect(regionDeVoz("es-ES", "ca-valencia")).toBe(regionDeVoz("es-ES", "ca"));
    expect(regionDeVoz("es", "es")).toBe("");
  });

  it("the test button reads the state of the preview playback", () => {
    instalarPuente({ get_personalizacion: () => ({ disponible: false, datos: null }) });
    render(<PanelVoz />);
    expect(screen.getByRole("button", { name: "Probar voz" })).toBeTruthy();
    act(() => useTtsStore.setState({ loadingMessageId: "preview" }));
    expect(screen.getByRole("button", { name: "Reproduciendo…" })).toBeTruthy();
    act(() => useTtsStore.setState({ loadingMessageId: null, activeMessageId: "preview", isPlaying: true }));
    expect(screen.getByRole("button", { name: "Detener" })).toBeTruthy();
    act(() => useTtsStore.setState({ activeMessageId: "m1" }));
    expect(screen.getByRole("button", { name: "Probar voz" })).toBeTruthy();
  });
});
