import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// An audio context whose clock and state behave as the browser's do, recording what it is asked.
class ContextoFalso {
  static ultimo: ContextoFalso | null = null;
  state: AudioContextState = "suspended";
  currentTime = 0;
  destination = {};
  llamadas: string[] = [];
  notas = 0;
  constructor() {
    ContextoFalso.ultimo = this;
  }
  resume() {
    this.llamadas.push("resume");
    this.state = "running";
    return Promise.resolve();
  }
  suspend() {
    this.llamadas.push("suspend");
    this.state = "suspended";
    return Promise.resolve();
  }
  createGain() {
    const nodo = { gain: { value: 1, setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect: (n: unknown) => n };
    return nodo;
  }
  createOscillator() {
    return { type: "sine", frequency: { value: 0 }, connect: (n: unknown) => n, start: () => (this.notas += 1), stop() {} };
  }
}

beforeEach(() => {
  ContextoFalso.ultimo = null;
  vi.useFakeTimers();
  vi.resetModules();
  vi.stubGlobal("AudioContext", ContextoFalso);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("interface sounds", () => {
  it("the audio context sleeps once the last cue has played and wakes for the next", async () => {
    const { desbloquearSonido, sonidos, REPOSO_TRAS_SONIDO_MS } = await import("./sonidos");
    await desbloquearSonido();
    const ctx = ContextoFalso.ultimo!;
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(REPOSO_TRAS_SONIDO_MS);
    expect(ctx.state).toBe("suspended");

    sonidos.turnoTerminado(); // three notes, 0.34 s
    expect(ctx.state).toBe("running");
    expect(ctx.notas).toBe(3);
    await vi.advanceTimersByTimeAsync(300);
    sonidos.select(); // a second cue keeps it awake for its own length
    await vi.advanceTimersByTimeAsync(REPOSO_TRAS_SONIDO_MS);
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(100);
    expect(ctx.state).toBe("suspended");
    expect(ctx.llamadas).toEqual(["resume", "suspend", "resume", "suspend"]);
  });

  it("a context that cannot wake leaves the screen working and silent", async () => {
    const { sonidos } = await import("./sonidos");
    vi.spyOn(ContextoFalso.prototype, "resume").mockImplementation(() => Promise.reject(new Error("no gesture")));
    expect(() => sonidos.select()).not.toThrow();
    await vi.advanceTimersByTimeAsync(2000);
    expect(ContextoFalso.ultimo!.state).toBe("suspended");
  });

  describe("a first cue during the start", () => {
    // Frames come when the test says, as a start's busy page gives them.
    let frames: FrameRequestCallback[] = [];
    const pintar = () => {
      const ahora = frames;
      frames = [];
      for (const f of ahora) f(0);
    };
    beforeEach(() => {
      frames = [];
      vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    });

    it("sets up no audio until the chat screen has drawn its list, then plays each cue asked once", async () => {
      const { sonidos } = await import("./sonidos");
      const { useMarcaChatConLista, useMarcaPrimeraPantalla } = await import("./firstScreen");
      const lista = renderHook(({ hay }) => useMarcaChatConLista(hay), { initialProps: { hay: false } });
      renderHook(() => useMarcaPrimeraPantalla({ conLista: true }));

      sonidos.open(); // the pending actions announced while the start still draws
      sonidos.open();
      sonidos.error();
      pintar();
      pintar(); // the chat's first frame, its list not in yet
      await vi.advanceTimersByTimeAsync(500);
      expect(ContextoFalso.ultimo).toBeNull();

      lista.rerender({ hay: true });
      pintar();
      expect(ContextoFalso.ultimo).toBeNull();
      pintar(); // the frame with the list: painted before the audio output is set up
      expect(ContextoFalso.ultimo).toBeNull();
      await vi.advanceTimersByTimeAsync(0);
      const ctx = ContextoFalso.ultimo!;
      expect(ctx).not.toBeNull();
      expect(ctx.notas).toBe(4); // "open" (two notes) once, and "error" (two)

      sonidos.select(); // from now on a cue plays when asked
      expect(ctx.notas).toBe(5);
    });

    it("another first screen ends the wait in its first frame; no frame at all, the limit does", async () => {
      const { sonidos } = await import("./sonidos");
      const { useMarcaPrimeraPantalla } = await import("./firstScreen");
      renderHook(() => useMarcaPrimeraPantalla());
      sonidos.select();
      pintar();
      expect(ContextoFalso.ultimo).toBeNull();
      pintar();
      await vi.advanceTimersByTimeAsync(0);
      expect(ContextoFalso.ultimo!.notas).toBe(1);

      vi.resetModules();
      ContextoFalso.ultimo = null;
      const otra = await import("./sonidos");
      const { LIMITE_ESPERA_ARRANQUE_MS } = await import("./firstScreen");
      otra.sonidos.select(); // a hidden window: no frame comes
      await vi.advanceTimersByTimeAsync(LIMITE_ESPERA_ARRANQUE_MS - 1);
      expect(ContextoFalso.ultimo).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(ContextoFalso.ultimo!.notas).toBe(1);
    });

    it("a waiting cue that cannot play leaves the page as it was", async () => {
      vi.stubGlobal("AudioContext", undefined);
      const { sonidos } = await import("./sonidos");
      const { LIMITE_ESPERA_ARRANQUE_MS } = await import("./firstScreen");
      const aviso = vi.spyOn(console, "debug").mockImplementation(() => {});
      expect(() => sonidos.select()).not.toThrow();
      await vi.advanceTimersByTimeAsync(LIMITE_ESPERA_ARRANQUE_MS);
      expect(aviso).toHaveBeenCalledWith("[sound] Failed to play cue:", "select", expect.any(Error));
    });
  });
});
