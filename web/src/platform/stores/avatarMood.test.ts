import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dejarDeMirar, estadoDePensar, mirarA, reaccionar, useAvatarAnimoStore, useNivelDePensar, useSomnolencia } from "./avatarMood";

afterEach(() => vi.useRealTimers());

describe("avatar mood", () => {
  it("the same reaction twice gives two distinct values, with the table's duration", () => {
    vi.useFakeTimers();
    reaccionar("guino");
    const a = useAvatarAnimoStore.getState().reaccion!;
    reaccionar("guino");
    const b = useAvatarAnimoStore.getState().reaccion!;
    expect(b.vez).toBe(a.vez + 1);
    expect(b.hasta - performance.now()).toBeCloseTo(1100, -1);
    reaccionar("tristeza", 6000);
    expect(useAvatarAnimoStore.getState().reaccion!.hasta - performance.now()).toBeCloseTo(6000, -1);
  });

  it("looking at something clamps the position, ends after its time, and a new look restarts it", () => {
    vi.useFakeTimers();
    const el = document.createElement("input");
    mirarA(el, 3, 2000);
    expect(useAvatarAnimoStore.getState().objetivo).toEqual({ el, avance: 1 });
    vi.advanceTimersByTime(1500);
    mirarA(el, -1, 2000);
    vi.advanceTimersByTime(1500);
    expect(useAvatarAnimoStore.getState().objetivo).toEqual({ el, avance: 0 });
    vi.advanceTimersByTime(600);
    expect(useAvatarAnimoStore.getState().objetivo).toBeNull();
    mirarA(el);
    dejarDeMirar();
    expect(useAvatarAnimoStore.getState().objetivo).toBeNull();
  });

  it.each([
    ["thinking", 0, "thinking"],
    ["thinking", 1, "pondering"],
    ["thinking", 2, "stuck"],
    ["thinking", 5, "stuck"],
    ["working", 2, "working"],
  ] as const)("%s at level %i → %s", (estado, nivel, esperado) => {
    expect(estadoDePensar(estado, nivel)).toBe(esperado);
  });

  it("thinking escalates after 8 s and 20 s and starts over on a new run", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ activo }) => useNivelDePensar(activo), { initialProps: { activo: true } });
    expect(result.current).toBe(0);
    act(() => void vi.advanceTimersByTime(8000));
    expect(result.current).toBe(1);
    act(() => void vi.advanceTimersByTime(17000));
    expect(result.current).toBe(2);
    rerender({ activo: false });
    expect(result.current).toBe(0);
    rerender({ activo: true });
    expect(result.current).toBe(0);
  });

  it("an idle face gets drowsy and wakes for 1.6 s on the next input", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useSomnolencia(true, 120000));
    act(() => void vi.advanceTimersByTime(119000));
    act(() => void window.dispatchEvent(new Event("keydown")));
    act(() => void vi.advanceTimersByTime(119000));
    expect(result.current).toBeNull();
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current).toBe("drowsy");
    act(() => void window.dispatchEvent(new Event("pointermove")));
    expect(result.current).toBe("waking");
    act(() => void vi.advanceTimersByTime(1600));
    expect(result.current).toBeNull();
  });
});
