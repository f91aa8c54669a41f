// A conversation that grew on another device: the list's new count makes its messages read
// ahead stale, so opening it reads them again instead of showing the old ones for a minute.
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { MemoryRouter } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import { instalarPuente } from "../../../test/bridge";
import { opcionesMensajes } from "../messages/queries";
import { useListaSesiones, usePrebusquedaDeMensajes } from "./useSesiones";

function mensajes(n: number) {
  return Array.from({ length: n }, (_, i) => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: `texto ${i}`, created_at: null, sources: null }));
}

describe("a conversation that grew elsewhere", () => {
  it.each([
    ["its count grew", 2, 60, true],
    ["its count shrank", 60, 2, true],
    ["its count stayed", 2, 2, false],
  ])("%s: opening it reads its messages again only after a changed count", { timeout: 60_000 }, async (_caso, antes, despues, otraVez) => {
    let cuenta = antes;
    const puente = instalarPuente({
      list_sessions: () => [
        { id: "s1", title: "Abierta", is_active: false, message_count: 4 },
        { id: "s2", title: "Otra", is_active: false, message_count: cuenta },
      ],
      list_messages: () => mensajes(cuenta),
      streams_en_marcha: () => [],
    });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    let abrir!: () => void;
    function Conversacion({ id }: { id: string }) {
      const q = useQuery(opcionesMensajes(id));
      return <p data-testid="cuantos">{q.data ? `${q.data.length} mensajes` : "cargando"}</p>;
    }
    function Pantalla() {
      const lista = useListaSesiones();
      const [abierta, setAbierta] = useState<string | null>("s1");
      abrir = () => setAbierta("s2");
      usePrebusquedaDeMensajes(lista.data, abierta);
      return abierta === "s2" ? <Conversacion id="s2" /> : null;
    }
    render(
      <MemoryRouter>
        <QueryClientProvider client={cliente}>
          <Pantalla />
        </QueryClientProvider>
      </MemoryRouter>,
    );
    // The list came and s2's messages were read ahead.
    await vi.waitFor(() => expect(cliente.getQueryData(["messages", "s2"])).toHaveLength(antes), { timeout: 20_000 });
    const lecturas = puente.de("list_messages").length;

    cuenta = despues;
    await act(() => cliente.refetchQueries({ queryKey: ["sessions"], exact: true }));
    act(() => abrir());
    if (otraVez) {
      await screen.findByText(`${despues} mensajes`, undefined, { timeout: 20_000 });
      expect(puente.de("list_messages").length).toBeGreaterThan(lecturas);
    } else {
      expect(screen.getByTestId("cuantos").textContent).toBe(`${antes} mensajes`);
      // Nothing pending: a read would have started with the open.
      await act(() => Promise.resolve());
      expect(puente.de("list_messages").length).toBe(lecturas);
    }
  });
});
