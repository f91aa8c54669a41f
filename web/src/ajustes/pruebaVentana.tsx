// What the settings-window tests share: a bridge that answers the window's commands, the
// providers it needs, and the accent the page paints with.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { ToastProvider } from "../components/toast/ToastProvider";
import type { AppConfig } from "../stores/tiposConfig";
import { escalaDeAcento } from "../tema/aplicar";
import { ThemeProvider } from "../tema/ThemeProvider";
import { instalarPuente, type Manejador } from "../test/puente";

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
