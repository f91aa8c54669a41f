// With no window of the program focused, the chat screen keeps only the polls that a rule needs
// with nobody looking: the conversation list and the presence heartbeat go on; the connection
// probe waits and reads at once when the user comes back.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useLatidoPresencia } from "../../presence/usePresencia";
import { crearClienteDeConsultas } from "../../query/cliente";
import { useListaSesiones } from "../../sesiones/useSesiones";
import { focoDePrueba } from "../../test/foco";
import { instalarPuente } from "../../test/puente";
import { MS_SONDEO_BIEN, MS_SONDEO_MAL, useEstadoRuntime } from "../conexion";
import { MotorChat } from "../motor";
import { fijarReloj, RelojManual } from "../reloj";
import { RUN_IDLE } from "../tipos";
import { useMotorChat } from "../useChat";
import { MS_LISTA_QUIETA } from "../../sesiones/useSesiones";
import { MS_LATIDO } from "../../presence/usePresencia";

afterEach(() => {
  fijarReloj(null);
  vi.useRealTimers();
});

function Pantalla() {
  useEstadoRuntime();
  useListaSesiones();
  useLatidoPresencia("s1");
  return null;
}

describe("the chat screen's polls with no window focused", () => {
  it.each([
    ["reachable", true, MS_SONDEO_BIEN],
    ["unreachable", false, MS_SONDEO_MAL],
  ])("the probe (agent %s) waits, the list and the heartbeat go on, and the focus brings a read at once", async (_, alcanzable, paso) => {
    vi.useFakeTimers();
    const foco = focoDePrueba();
    const reloj = new RelojManual();
    fijarReloj(reloj);
    const puente = instalarPuente({
      runtime_status: () => ({ status: { api_reachable: alcanzable } }),
      list_sessions: () => [{ id: "s1", title: "Una", is_active: false }],
      presencia_latido: () => null,
    });
    const avanzar = async (ms: number) => {
      // One second at a time, so both clocks stay within a second of each other.
      for (let t = 0; t < ms; t += 1000) {
        await act(() => vi.advanceTimersByTimeAsync(1000));
        act(() => reloj.avanzar(1000));
      }
    };
    const cuenta = () => ({
      sondeo: puente.de("runtime_status").length,
      lista: puente.de("list_sessions").length,
      latido: puente.de("presencia_latido").length,
    });
    render(
      <QueryClientProvider client={crearClienteDeConsultas()}>
        <Pantalla />
      </QueryClientProvider>,
    );
    await avanzar(paso * 2);
    const enFoco = cuenta();
    expect(enFoco.sondeo).toBeGreaterThanOrEqual(3);

    await act(async () => foco.quitar());
    const alIrse = cuenta();
    await avanzar(60_000);
    const fuera = cuenta();
    expect(fuera.sondeo).toBe(alIrse.sondeo);
    expect(fuera.lista - alIrse.lista).toBe(Math.floor(60_000 / MS_LISTA_QUIETA));
    expect(fuera.latido - alIrse.latido).toBe(Math.floor(60_000 / MS_LATIDO));

    await act(async () => foco.devolver());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(cuenta().sondeo).toBe(fuera.sondeo + 1);
    await avanzar(paso);
    expect(cuenta().sondeo).toBe(fuera.sondeo + 2);
  });

  it("a list answer asks the native side which turns it follows only while this page has a turn of its own", async () => {
    const puente = instalarPuente({
      list_sessions: () => [{ id: "s1", title: "Una", is_active: false }],
      streams_en_marcha: () => [],
      reanudar_runs: () => [],
    });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const motor = new MotorChat();
    function Lista() {
      useMotorChat({ sessionId: null, motor });
      useListaSesiones();
      return null;
    }
    render(
      <MemoryRouter>
        <QueryClientProvider client={cliente}>
          <Lista />
        </QueryClientProvider>
      </MemoryRouter>,
    );
    const otraVez = () => act(() => cliente.refetchQueries({ queryKey: ["sessions"], exact: true }));
    await otraVez();
    // The join at open asks once, whatever the list does.
    await vi.waitFor(() => expect(puente.de("streams_en_marcha")).toHaveLength(1));
    for (let i = 0; i < 3; i++) await otraVez();
    expect(puente.de("streams_en_marcha")).toHaveLength(1);

    act(() => motor.almacen.setState((e) => ({ runStates: { ...e.runStates, s1: { ...RUN_IDLE, runId: "r1" } } })));
    await otraVez();
    await vi.waitFor(() => expect(puente.de("streams_en_marcha")).toHaveLength(2));
  });
});
