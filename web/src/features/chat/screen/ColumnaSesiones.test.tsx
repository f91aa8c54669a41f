import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ProveedorTooltips } from "../../../ui/ConTooltip";
import i18n from "../../../platform/i18n";
import { useConfigStore } from "../../../platform/stores/config";
import { ThemeProvider } from "../../../platform/theme/ThemeProvider";
import { instalarPuente } from "../../../test/bridge";
import ColumnaSesiones, { useColumna } from "./ColumnaSesiones";

configure({ asyncUtilTimeout: 10_000 });

const fijarMarca = (v: string) =>
  useConfigStore.setState((s) => ({ config: { ...s.config, ui: { ...s.config.ui, novedades_vistas_hasta: v } } }));

function envoltorio() {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={cliente}>{children}</QueryClientProvider>;
}

afterEach(() => {
  fijarMarca("");
  vi.restoreAllMocks();
});

describe("novelties in the sessions column", () => {
  it("the settings button carries a dot and says so while there are novelties", async () => {
    await i18n.changeLanguage("es");
    fijarMarca("0.1.6");
    instalarPuente({ list_skills: () => [], gateway_capabilities: () => ({}) });
    function Columna() {
      return (
        <ColumnaSesiones columna={useColumna()} crear={() => {}} abrirAjustes={() => {}} riel={null}>
          <div />
        </ColumnaSesiones>
      );
    }
    const Envoltorio = envoltorio();
    render(
      <Envoltorio>
        <ThemeProvider>
          <ProveedorTooltips>
            <Columna />
          </ProveedorTooltips>
        </ThemeProvider>
      </Envoltorio>,
    );
    const boton = await screen.findByRole("button", { name: "Ajustes (hay novedades)" });
    expect(boton.querySelector("[data-hay-novedades]")).not.toBeNull();
    useConfigStore.getState().marcarLocal((c) => ({ ...c, ui: { ...c.ui, novedades_vistas_hasta: "0.1.7" } }));
    await waitFor(() => expect(document.querySelector("[data-hay-novedades]")).toBeNull());
    expect(screen.getByRole("button", { name: "Ajustes" })).toBe(boton);
  });
});
