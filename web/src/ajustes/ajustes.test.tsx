import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../components/toast/ToastProvider";
import i18n from "../i18n";
import { useConfigStore } from "../stores/config";
import { configPorDefecto, type AppConfig } from "../stores/tiposConfig";
import { instalarPuente } from "../test/puente";
import SeccionInterfaz from "./SeccionInterfaz";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
const inicial = useConfigStore.getState();
beforeEach(() => {
  const c = configPorDefecto();
  c.ui.theme = "dark";
  c.ui.density = "compact";
  useConfigStore.setState({ ...inicial, config: c, loaded: true }, true);
});

function puente(falla = false) {
  return instalarPuente({
    update_config: (a) => {
      if (falla) throw { kind: "internal", message: "internal error: failed to persist config: disco lleno" };
      return (a as { config: AppConfig }).config;
    },
    "autostart:is_enabled": () => false,
    "autostart:enable": () => null,
  });
}

const montar = () =>
  render(
    <ToastProvider>
      <SeccionInterfaz abierta />
    </ToastProvider>,
  );
const indicador = () => document.querySelector("[data-autoguardado]")?.getAttribute("data-autoguardado");

describe("interface settings save themselves", () => {
  it("one save for a burst of changes, with the working copy's ui", async () => {
    const p = puente();
    montar();
    fireEvent.click(screen.getByRole("radio", { name: "Claro" }));
    fireEvent.click(screen.getByRole("radio", { name: "Cómoda" }));
    fireEvent.change(screen.getByLabelText("Color de acento"), { target: { value: "#112233" } });
    await waitFor(() => expect(indicador()).toBe("guardado"));
    expect(screen.getByText("Guardado")).toBeTruthy();
    expect(p.de("update_config")).toHaveLength(1);
    const enviada = (p.de("update_config")[0].args as { config: AppConfig }).config;
    expect(enviada.ui).toMatchObject({ theme: "light", density: "comfortable", densidad_elegida: true, accent_color: "#112233" });
    expect(useConfigStore.getState().config.ui.theme).toBe("light");
    expect(screen.getByText("#112233")).toBeTruthy();

    // Reset clears the accent; the language choice waits in the copy and is saved with it.
    fireEvent.click(screen.getByRole("button", { name: "Restablecer" }));
    fireEvent.click(screen.getByRole("radio", { name: /English/ }));
    await waitFor(() => expect(p.de("update_config")).toHaveLength(2));
    expect((p.de("update_config")[1].args as { config: AppConfig }).config.ui).toMatchObject({ accent_color: null, locale: "en" });
    await i18n.changeLanguage("es");
  }, 30_000);

  it("a refused save clears the indicator and says so", async () => {
    puente(true);
    montar();
    fireEvent.click(screen.getByRole("radio", { name: "Sistema" }));
    expect(await screen.findByText("No se pudieron guardar los cambios. Inténtalo de nuevo.")).toBeTruthy();
    expect(indicador()).toBe("ninguno");
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
  }, 30_000);

  it("start with the system follows the system's answer", async () => {
    let activo = false;
    const p = instalarPuente({
      "autostart:is_enabled": () => activo,
      "autostart:enable": () => {
        activo = true;
        return null;
      },
    });
    montar();
    const interruptor = await screen.findByRole("switch", { name: "Iniciar con el sistema" });
    expect(interruptor.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(interruptor);
    await waitFor(() => expect(interruptor.getAttribute("aria-checked")).toBe("true"));
    expect(p.de("autostart:enable")).toHaveLength(1);
    expect(p.de("update_config")).toHaveLength(0);
  }, 30_000);
});
