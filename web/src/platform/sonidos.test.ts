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
});
