import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { instalarReposo, useEnReposo } from "./idle";

describe("reposo", () => {
  it("marks the page at rest while hidden or unfocused, and wakes it again", () => {
    let foco = true;
    let visible: DocumentVisibilityState = "visible";
    vi.spyOn(document, "hasFocus").mockImplementation(() => foco);
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visible);
    instalarReposo();
    const { result } = renderHook(() => useEnReposo());
    const raiz = document.documentElement;
    expect([raiz.hasAttribute("data-en-reposo"), result.current]).toEqual([false, false]);

    act(() => {
      foco = false;
      window.dispatchEvent(new Event("blur"));
    });
    expect([raiz.hasAttribute("data-en-reposo"), result.current]).toEqual([true, true]);

    act(() => {
      foco = true;
      window.dispatchEvent(new Event("focus"));
    });
    expect([raiz.hasAttribute("data-en-reposo"), result.current]).toEqual([false, false]);

    act(() => {
      visible = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect([raiz.hasAttribute("data-en-reposo"), result.current]).toEqual([true, true]);
  });
});
