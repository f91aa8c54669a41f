import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useConfigStore } from "../../../platform/stores/config";
import { instalarPuente } from "../../../test/bridge";
import { useHayNovedades, useVisitaNovedades } from "./novelties";

configure({ asyncUtilTimeout: 10_000 });

const fijarMarca = (v: string) =>
  useConfigStore.setState((s) => ({ config: { ...s.config, ui: { ...s.config.ui, novedades_vistas_hasta: v } } }));
const marca = () => useConfigStore.getState().config.ui.novedades_vistas_hasta;

function envoltorio() {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={cliente}>{children}</QueryClientProvider>;
}

const visita = () =>
  renderHook(() => ({ visita: useVisitaNovedades(), flag: useHayNovedades() }), { wrapper: envoltorio() });

afterEach(() => {
  fijarMarca("");
  vi.restoreAllMocks();
});

describe("novelties", () => {
  it("points out what is newer than the last visit, for this visit only", async () => {
    fijarMarca("0.1.6");
    const puente = instalarPuente({
      "app:version": () => "0.1.9",
      marcar_novedades_vistas: () => null,
      list_skills: () => ["kav-infografia"],
      gateway_capabilities: () => ({ features: {} }),
    });
    const { result } = visita();
    expect(result.current.visita.nuevas.has("infografia")).toBe(true);
    expect(result.current.visita.nuevas.size).toBe(result.current.visita.recetas.length);
    await waitFor(() => expect(marca()).toBe("0.1.9"));
    expect(puente.de("marcar_novedades_vistas").map((l) => l.args)).toEqual([{ version: "0.1.9" }]);
    // The dots stay for the visit; the flag beside the settings button clears at once.
    expect(result.current.visita.nuevas.size).toBeGreaterThan(0);
    expect(result.current.flag).toBe(false);
  });

  it("marks nothing as new on a first visit, but records it", async () => {
    instalarPuente({
      "app:version": () => "0.1.7",
      marcar_novedades_vistas: () => null,
      list_skills: () => [],
      gateway_capabilities: () => ({}),
    });
    const { result } = visita();
    expect(result.current.flag).toBe(false);
    expect(result.current.visita.nuevas.size).toBe(0);
    await waitFor(() => expect(marca()).toBe("0.1.7"));
    // Without the skill it needs, the infographic is not offered.
    await waitFor(() => expect(result.current.visita.recetas.map((r) => r.id)).not.toContain("infografia"));
  });

  it("a failed mark is a warning and leaves the novelties for next time", async () => {
    fijarMarca("0.1.6");
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    instalarPuente({
      "app:version": () => "0.1.9",
      marcar_novedades_vistas: () => Promise.reject({ kind: "io", message: "disco lleno" }),
      list_skills: () => [],
      gateway_capabilities: () => ({}),
    });
    const { result } = visita();
    await waitFor(() => expect(aviso).toHaveBeenCalled());
    expect(String(aviso.mock.calls[0][0])).toMatch(/^\[Kav\] no se pudo anotar la visita a Novedades:/);
    expect(marca()).toBe("0.1.6");
    expect(result.current.flag).toBe(true);
  });
});
