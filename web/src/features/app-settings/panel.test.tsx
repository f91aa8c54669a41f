import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import PanelAjustes from "./PanelAjustes";
import { useAuthStore } from "../../platform/stores/auth";
import { useConfigStore } from "../../platform/stores/config";
import { configPorDefecto, type AppConfig } from "../../platform/stores/configTypes";
import { instalarPuente } from "../../test/bridge";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
const inicial = useConfigStore.getState();
beforeEach(() => {
  useConfigStore.setState({ ...inicial, config: configPorDefecto(), loaded: true }, true);
  useAuthStore.setState({ authed: true, username: "ana.garcia" });
});

function montar(cerrar: () => void = () => {}) {
  const p = instalarPuente({
    update_config: (a) => (a as { config: AppConfig }).config,
    listar_carpetas_de_trabajo: () => [],
    "autostart:is_enabled": () => false,
    leer_yo: () => ({ nombre: "Ana", usuario: "ana.garcia", rol: "member" }),
    listar_sesiones_abiertas: () => ({ sesiones: [] }),
    leer_cuota: () => ({ porcentaje: 12, ilimitado: false }),
    leer_actividad: () => null,
    "app:version": () => "1.2.3",
  });
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <PanelAjustes abierto cerrar={cerrar} />
      </ToastProvider>
    </QueryClientProvider>,
  );
  return p;
}
const nav = (clave: string) => document.querySelector<HTMLElement>(`[data-seccion-nav=${clave}]`)!;
const titulo = () => screen.getAllByRole("heading", { level: 2 }).find((h) => h.textContent?.startsWith("Ajustes"))!;

describe("settings sections", () => {
  it("starts on the interface, shows one section at a time and names it in the title", async () => {
    montar();
    await waitFor(() => expect(nav("ui").getAttribute("aria-current")).toBe("page"));
    expect(titulo().textContent).toBe("Ajustes › Interfaz");
    expect(screen.getByRole("radio", { name: "Claro" })).toBeTruthy();
    expect(nav("diagnostics")).toBeNull();
    fireEvent.click(nav("session"));
    expect(titulo().textContent).toBe("Ajustes › Sesión");
    expect(nav("session").getAttribute("aria-current")).toBe("page");
    expect(nav("ui").getAttribute("aria-current")).toBeNull();
    expect(document.querySelector("[data-seccion-ajustes=ui]")!.closest("section")!.className).toContain("hidden");
    expect(document.querySelector("[data-seccion-ajustes=session]")!.closest("section")!.className).not.toContain("hidden");
  }, 30_000);

  it("a change made just before moving to another section is still saved", async () => {
    const p = montar();
    fireEvent.click(await screen.findByRole("radio", { name: "Claro" }));
    fireEvent.click(nav("tags"));
    await waitFor(() => expect(p.de("update_config")).toHaveLength(1));
    expect((p.de("update_config")[0].args as { config: AppConfig }).config.ui.theme).toBe("light");
  }, 30_000);

  it("Escape while recording a shortcut stops the recording, not the window", async () => {
    let cerrada = 0;
    montar(() => (cerrada += 1));
    const boton = await screen.findByRole("button", { name: /^Atajo para abrir Kav: / });
    fireEvent.click(boton);
    expect(boton.textContent).toBe("Pulsa la combinación… (Esc para cancelar)");
    fireEvent.keyDown(boton, { key: "Escape", code: "Escape" });
    expect(boton.textContent).toBe("Ctrl + Mayús + Espacio");
    expect(cerrada).toBe(0);
    fireEvent.keyDown(boton, { key: "Escape", code: "Escape" });
    expect(cerrada).toBe(1);
  }, 30_000);

  it("five taps on the title add diagnostics and show it", async () => {
    montar();
    for (let i = 0; i < 5; i++) fireEvent.click(titulo());
    await waitFor(() => expect(nav("diagnostics")?.getAttribute("aria-current")).toBe("page"));
    expect(titulo().textContent).toBe("Ajustes › Diagnóstico");
    expect(screen.getByText("Diagnóstico activado — se ocultará al cerrar la aplicación")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ejecutar diagnóstico" })).toBeTruthy();
  }, 30_000);

  it("leaving the diagnostics section discards its results", async () => {
    montar();
    await waitFor(() => expect(nav("ui").getAttribute("aria-current")).toBe("page"));
    if (!nav("diagnostics")) for (let i = 0; i < 5; i++) fireEvent.click(titulo());
    else fireEvent.click(nav("diagnostics"));
    await waitFor(() => expect(nav("diagnostics")?.getAttribute("aria-current")).toBe("page"));
    fireEvent.click(screen.getByRole("button", { name: "Ejecutar diagnóstico" }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Copiar informe/ })).toBeTruthy());
    expect(document.querySelector('[data-sonda]:not([data-estado="idle"])')).not.toBeNull();
    fireEvent.click(nav("ui"));
    await waitFor(() => expect(nav("ui").getAttribute("aria-current")).toBe("page"));
    fireEvent.click(nav("diagnostics"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Ejecutar diagnóstico" })).toBeTruthy());
    expect(screen.queryByRole("button", { name: /Copiar informe/ })).toBeNull();
    expect(document.querySelector('[data-sonda]:not([data-estado="idle"])')).toBeNull();
  }, 30_000);

  it("names the tags section as the session tags", async () => {
    montar();
    await waitFor(() => expect(nav("tags")).not.toBeNull());
    expect(nav("tags").textContent).toBe("Etiquetas de Sesiones");
  });
});
