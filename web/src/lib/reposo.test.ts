import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { alCambiarReposoDelPrograma, instalarReposo, MS_GRACIA_FOCO, programaEnReposo, useEnReposo } from "./reposo";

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

  describe("the program at rest", () => {
    // Another window of the program (the floating avatar) on the same channel.
    const otraVentana = (id: string) => {
      const c = new BroadcastChannel("kav:foco");
      const oido: unknown[] = [];
      c.onmessage = (e) => oido.push(e.data);
      return {
        foco: (foco: boolean) => c.postMessage({ id, foco }),
        // The page handles one window's messages in order: its answer to a question means it
        // has taken in everything said before.
        async leido() {
          const antes = oido.length;
          c.postMessage({ id, pregunta: true });
          // Not vi.waitFor: with fake timers it moves the clock, and the grace is what is tested.
          const desde = Date.now();
          while (oido.length === antes && Date.now() - desde < 10_000) await new Promise((r) => setImmediate(r));
          expect(oido.length).toBeGreaterThan(antes);
        },
        cerrar: () => c.close(),
      };
    };

    it("rests only once no window of the program has had the focus for the grace, and wakes at once", async () => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      let foco = true;
      let visible: DocumentVisibilityState = "visible";
      vi.spyOn(document, "hasFocus").mockImplementation(() => foco);
      vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visible);
      instalarReposo();
      window.dispatchEvent(new Event("focus"));
      const cambios: boolean[] = [];
      const soltar = alCambiarReposoDelPrograma((q) => cambios.push(q));
      const avatar = otraVentana("avatar");
      try {
        expect(programaEnReposo()).toBe(false);

        // Focus going from this window to the avatar: a blur, then the avatar's word.
        foco = false;
        window.dispatchEvent(new Event("blur"));
        avatar.foco(true);
        await avatar.leido();
        vi.advanceTimersByTime(MS_GRACIA_FOCO * 3);
        expect([programaEnReposo(), cambios]).toEqual([false, []]);

        // The avatar loses it too: nobody holds the focus, but only after the grace.
        avatar.foco(false);
        await avatar.leido();
        vi.advanceTimersByTime(MS_GRACIA_FOCO - 1);
        expect(programaEnReposo()).toBe(false);
        vi.advanceTimersByTime(1);
        expect([programaEnReposo(), cambios]).toEqual([true, [true]]);

        // Back in this window: awake with no grace.
        foco = true;
        window.dispatchEvent(new Event("focus"));
        expect(programaEnReposo()).toBe(false);
        expect(cambios).toEqual([true, false]);

        // A hidden page rests even while another window has the focus.
        avatar.foco(true);
        await avatar.leido();
        foco = false;
        visible = "hidden";
        document.dispatchEvent(new Event("visibilitychange"));
        vi.advanceTimersByTime(MS_GRACIA_FOCO);
        expect(programaEnReposo()).toBe(true);
      } finally {
        soltar();
        avatar.cerrar();
        vi.useRealTimers();
      }
    });

    it("tells the other windows when it gains and loses the focus, and answers one that asks", async () => {
      let foco = true;
      vi.spyOn(document, "hasFocus").mockImplementation(() => foco);
      instalarReposo();
      window.dispatchEvent(new Event("focus"));
      const oido: unknown[] = [];
      const c = new BroadcastChannel("kav:foco");
      c.onmessage = (e) => oido.push(e.data);
      try {
        window.dispatchEvent(new Event("blur"));
        foco = false;
        window.dispatchEvent(new Event("blur"));
        foco = true;
        window.dispatchEvent(new Event("focus"));
        await vi.waitFor(() => expect(oido.map((m) => (m as { foco: boolean }).foco)).toEqual([false, true]));
        c.postMessage({ id: "nueva", pregunta: true });
        await vi.waitFor(() => expect(oido).toHaveLength(3));
        expect(oido[2]).toMatchObject({ foco: true });
      } finally {
        c.close();
      }
    });
  });
});
