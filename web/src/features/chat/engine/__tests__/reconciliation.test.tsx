// The chat screen's answers to the conversation list: each one may ask the native side which
// turns it follows, but only while this page has a turn of its own to clear.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { useListaSesiones } from "../../sessions/useSesiones";
import { instalarPuente } from "../../../../test/bridge";
import { MotorChat } from "../core";
import { RUN_IDLE } from "../types";
import { useMotorChat } from "../useChat";

describe("the conversation list's answers", () => {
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
