// What the settings-window tests share: a bridge that answers the window's commands, the
// providers it needs, the accent the page paints with, the per-test set-up and the chat screen's panel.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, vi } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n, { applyLanguage } from "../../platform/i18n";
import PanelAjustes from "./PanelAjustes";
import { useAuthStore } from "../../platform/stores/auth";
import { useConfigStore } from "../../platform/stores/config";
import { configPorDefecto, type AppConfig } from "../../platform/stores/configTypes";
import { escalaDeAcento } from "../../platform/theme/apply";
import { ThemeProvider } from "../../platform/theme/ThemeProvider";
import { instalarPuente, type Manejador } from "../../test/bridge";

export function puente(mas: Record<string, Manejador> = {}) {
  return instalarPuente({
    update_config: (a) => (a as { config: AppConfig }).config,
    listar_carpetas_de_trabajo: () => [],
    "autostart:is_enabled": () => false,
    leer_yo: () => ({ nombre: "Ana", usuario: "ana.garcia", rol: "member" }),
    listar_sesiones_abiertas: () => ({ sesiones: [] }),
    leer_cuota: () => null,
    leer_actividad: () => null,
    "app:version": () => "1.2.3",
    ...mas,
  });
}

export function Proveedores({ children }: { children: ReactNode }) {
  return (
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <ThemeProvider>{children}</ThemeProvider>
      </ToastProvider>
    </QueryClientProvider>
  );
}

// What the page paints with: the accent scale on the root element.
export const acentoPintado = () => document.documentElement.style.getPropertyValue("--color-rose-500");
export const pintadoDe = (color: string) => escalaDeAcento(color)![500];
export const elegirColor = (color: string) => fireEvent.change(screen.getByLabelText("Color de acento"), { target: { value: color } });

/** A signed-in user with the default configuration in Spanish, before each test; real timers after. */
export function prepararVentana() {
  const inicial = useConfigStore.getState();
  beforeEach(async () => {
    applyLanguage("es");
    await i18n.changeLanguage("es");
    useConfigStore.setState({ ...inicial, config: configPorDefecto(), loaded: true }, true);
    useAuthStore.setState({ authed: true, username: "ana.garcia" });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}

/** The chat screen's settings panel, open, with a button that opens it again after it closes. */
export function ChatConAjustes() {
  const [abierto, setAbierto] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setAbierto(true)}>
        abrir ajustes
      </button>
      <PanelAjustes abierto={abierto} cerrar={() => setAbierto(false)} />
    </>
  );
}
