// Text typed in a conversation that a restarted agent forgot: after signing in again the user
// lands on a new conversation, and the text is in its field instead of under a key no screen reads.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { useBorrador } from "./draft";
import { draftKey, writeDraft } from "./savedDrafts";

beforeEach(() => localStorage.clear());

function conLista(lista: { id: string }[] | undefined) {
  const cliente = new QueryClient();
  if (lista) cliente.setQueryData(["sessions"], lista);
  const envoltorio = ({ children }: { children: ReactNode }) => <QueryClientProvider client={cliente}>{children}</QueryClientProvider>;
  return { cliente, envoltorio };
}

describe("a draft of a forgotten conversation", () => {
  it("comes to the new conversation's field once the list shows its conversation is gone, and goes when it is sent", async () => {
    writeDraft(draftKey("ana", "olvidada"), "lo que escribí sin conexión", 2_000);
    writeDraft(draftKey("ana", "antigua-olvidada"), "algo de antes", 1_000);
    writeDraft(draftKey("ana", "sigue"), "borrador de una que sigue", 3_000);
    writeDraft(draftKey("otro", "suya"), "de otra persona", 4_000);
    const { cliente, envoltorio } = conLista(undefined);
    const { result } = renderHook(() => useBorrador("ana", null), { wrapper: envoltorio });
    // Before the list is in, nothing tells which conversations the agent still has.
    expect(result.current.texto).toBe("");
    act(() => cliente.setQueryData(["sessions"], [{ id: "sigue" }]));
    await act(() => Promise.resolve());
    expect(result.current.texto).toBe("lo que escribí sin conexión");

    act(() => {
      result.current.cambiarTexto("");
      result.current.volcar();
    });
    expect(localStorage.getItem(draftKey("ana", "olvidada")!)).toBeNull();
    expect(localStorage.getItem(draftKey("ana", "sigue")!)).not.toBeNull();
    expect(localStorage.getItem(draftKey("otro", "suya")!)).not.toBeNull();
  });

  it.each([
    ["every draft's conversation is listed", [{ id: "sigue" }], null],
    ["the field belongs to a conversation of its own", [], "abierta"],
  ])("is left alone when %s", async (_caso, lista, activa) => {
    writeDraft(draftKey("ana", "sigue"), "borrador de una que sigue", 3_000);
    const { envoltorio } = conLista(lista);
    const { result } = renderHook(() => useBorrador("ana", activa), { wrapper: envoltorio });
    await act(() => Promise.resolve());
    expect(result.current.texto).toBe("");
    expect(localStorage.getItem(draftKey("ana", "sigue")!)).not.toBeNull();
  });
});
