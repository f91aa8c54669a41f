// Text typed in a conversation that a restarted agent forgot: after signing in again the user
// lands on a new conversation, and the text is in its field instead of under a key no screen reads.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../../platform/i18n";
import { CLAVES_LOCALES } from "../../../platform/storageKeys";
import { motorChat } from "../engine/core";
import { useComposerPuente } from "./composerBridge";
import { useBorrador } from "./draft";
import ForgottenDraftOffer from "./ForgottenDraftOffer";
import { draftKey, readDraft, writeDraft } from "./savedDrafts";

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

// The screen without a conversation, where the user lands after signing in to the restarted
// agent: no field there, so what was typed or held for a forgotten conversation is offered back.
describe("the offer of text typed for a forgotten conversation", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
  });

  function ofrece(lista: { id: string }[], crear: () => Promise<string | null> = async () => "nueva") {
    const { envoltorio } = conLista(lista);
    const alIrse = vi.fn();
    render(<ForgottenDraftOffer usuario="ana" crear={crear} alIrse={alIrse} />, { wrapper: envoltorio });
    return { alIrse };
  }

  it("shows the held text before the draft typed after it, and taken up puts both in a new conversation's field", async () => {
    writeDraft(draftKey("ana", "olvidada"), "y esto lo escribí después", 5_000);
    localStorage.setItem(CLAVES_LOCALES.pendiente("ana", "olvidada"), "esto se iba a enviar al volver");
    writeDraft(draftKey("ana", "sigue"), "de una que sigue", 6_000);
    localStorage.setItem(CLAVES_LOCALES.pendiente("otro", "suya"), "de otra persona");
    motorChat.cargarSinRed("ana");
    const crear = vi.fn(async () => "nueva");
    ofrece([{ id: "sigue" }], crear);
    const texto = "esto se iba a enviar al volver\n\ny esto lo escribí después";
    expect(screen.getByRole("heading", { name: "Tenías esto escrito en una conversación que ya no está" })).toBeTruthy();
    expect(document.querySelector("[data-texto-olvidado]")?.textContent).toBe(texto);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Seguir escribiendo" })));
    expect(crear).toHaveBeenCalledTimes(1);
    expect(readDraft(draftKey("ana", "nueva"))).toBe(texto);
    expect(useComposerPuente.getState().externalDraft).toMatchObject({ texto, sesion: "nueva" });
    // Let go of only once it is kept elsewhere; the engine no longer holds it to send.
    expect(localStorage.getItem(draftKey("ana", "olvidada")!)).toBeNull();
    expect(localStorage.getItem(CLAVES_LOCALES.pendiente("ana", "olvidada"))).toBeNull();
    expect(motorChat.estado.sinRed.olvidada).toBeUndefined();
    expect(readDraft(draftKey("ana", "sigue"))).toBe("de una que sigue");
    expect(localStorage.getItem(CLAVES_LOCALES.pendiente("otro", "suya"))).toBe("de otra persona");
  });

  it("keeps the text when no conversation could be made, and lets it go only when discarded", async () => {
    writeDraft(draftKey("ana", "olvidada"), "no se puede perder", 5_000);
    const { alIrse } = ofrece([], async () => null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Seguir escribiendo" })));
    expect(readDraft(draftKey("ana", "olvidada"))).toBe("no se puede perder");
    expect(screen.getByText("no se puede perder")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(localStorage.getItem(draftKey("ana", "olvidada")!)).toBeNull();
    expect(document.querySelector("[data-borrador-olvidado]")).toBeNull();
    expect(alIrse).toHaveBeenCalledTimes(1);
  });

  it("offers nothing while the list is not in, nor when every conversation is still there", async () => {
    writeDraft(draftKey("ana", "sigue"), "borrador de una que sigue", 3_000);
    const { envoltorio } = conLista(undefined);
    const { unmount } = render(<ForgottenDraftOffer usuario="ana" crear={async () => "x"} />, { wrapper: envoltorio });
    expect(document.querySelector("[data-borrador-olvidado]")).toBeNull();
    unmount();
    ofrece([{ id: "sigue" }]);
    expect(document.querySelector("[data-borrador-olvidado]")).toBeNull();
  });
});
