// A routine that fails while the window is closed to the tray is announced then, by the desktop.
import { QueryClient, QueryClientProvider, focusManager } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import { instalarPuente } from "../../test/bridge";
import { useRutinasVigiladas } from "./useAvisosFallos";

afterEach(() => {
  focusManager.setFocused(undefined);
  vi.useRealTimers();
  localStorage.clear();
});

function Vigia() {
  useRutinasVigiladas();
  return null;
}

describe("the watched routine list", () => {
  it("keeps reading while the page is hidden and announces a new failure through the desktop", async () => {
    vi.useFakeTimers();
    let estado = "ok";
    const puente = instalarPuente({
      list_cron_jobs: () => [{ id: "r1", name: "Copia nocturna", last_status: estado, last_run: estado === "ok" ? "2026-12-19T01:00:00Z" : "2026-12-19T02:00:00Z" }],
      avisar_rutina_fallida: () => true,
    });
    const cliente = new QueryClient();
    const envolver = (n: ReactNode) => (
      <QueryClientProvider client={cliente}>
        <ToastProvider>{n}</ToastProvider>
      </QueryClientProvider>
    );
    render(envolver(<Vigia />));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(puente.de("list_cron_jobs")).toHaveLength(1);

    act(() => focusManager.setFocused(false));
    estado = "error";
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(puente.de("list_cron_jobs")).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(puente.de("avisar_rutina_fallida")).toHaveLength(1);
    expect(puente.de("avisar_rutina_fallida")[0].args).toMatchObject({ cuerpo: expect.stringContaining("Copia nocturna") });
  });
});
