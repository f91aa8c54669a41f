import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Frames come when the test says, as a start's busy page gives them.
let frames: FrameRequestCallback[] = [];
const pintar = () => {
  const ahora = frames;
  frames = [];
  for (const f of ahora) f(0);
};

// A bridge whose answers the test lets out one by one, as the native side sends them.
function puenteManual() {
  const pendientes = new Map<string, { ok: (v: unknown) => void; mal: (e: unknown) => void }>();
  window.__KAV_IPC__ = {
    invoke: (comando: string) => new Promise((ok, mal) => pendientes.set(comando, { ok, mal })),
    listen: () => () => {},
  };
  return {
    responder: (comando: string, v: unknown) => pendientes.get(comando)!.ok(v),
    fallar: (comando: string, e: unknown) => pendientes.get(comando)!.mal(e),
  };
}

async function cargar() {
  const ipc = await import("./client");
  const pantalla = await import("../firstScreen");
  return { ...ipc, ...pantalla };
}

beforeEach(() => {
  frames = [];
  vi.useFakeTimers();
  vi.resetModules();
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("answers while the chat's first frame with its list is drawn", () => {
  it("are handed on after that frame, in the order they came; before and after it at once", async () => {
    const { invocar_comando, useMarcaChatConLista } = await cargar();
    const puente = puenteManual();
    const llegadas: string[] = [];
    const seguir = (p: Promise<unknown>, nombre: string) =>
      p.then(
        (v) => llegadas.push(`${nombre}=${JSON.stringify(v)}`),
        (e) => llegadas.push(`${nombre}!${(e as { kind: string }).kind}`),
      );

    // The start's reads, before the chat screen is drawn: no wait.
    const lista = renderHook(({ hay }) => useMarcaChatConLista(hay), { initialProps: { hay: false } });
    void seguir(invocar_comando("list_sessions"), "list_sessions");
    puente.responder("list_sessions", [1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(llegadas).toEqual(["list_sessions=[1]"]);

    // The screen's mount reads go out with the commit that draws the list.
    void seguir(invocar_comando("leer_acciones_pendientes"), "acciones");
    void seguir(invocar_comando("list_vault_credentials"), "vault");
    void seguir(invocar_comando("leer_cuota"), "cuota");
    lista.rerender({ hay: true });
    puente.responder("list_vault_credentials", ["v"]);
    puente.fallar("leer_cuota", { kind: "timeout", message: "t" });
    puente.responder("leer_acciones_pendientes", []);
    await vi.advanceTimersByTimeAsync(0);
    pintar(); // the frame with the list is about to be painted
    await vi.advanceTimersByTimeAsync(0);
    expect(llegadas).toEqual(["list_sessions=[1]"]);

    pintar(); // the next one: the list is on screen
    await vi.advanceTimersByTimeAsync(0);
    expect(llegadas).toEqual(["list_sessions=[1]", 'vault=["v"]', "cuota!timeout", "acciones=[]"]);

    void seguir(invocar_comando("list_skills"), "skills");
    puente.responder("list_skills", []);
    await vi.advanceTimersByTimeAsync(0);
    expect(llegadas.at(-1)).toBe("skills=[]");
  });

  it("a window that paints no frame holds them no longer than the limit, and nothing after it", async () => {
    const { invocar_comando, useMarcaChatConLista, LIMITE_RETENCION_MS } = await cargar();
    const puente = puenteManual();
    renderHook(() => useMarcaChatConLista(true));
    let cuota: unknown;
    void invocar_comando("leer_cuota").then((v) => (cuota = v));
    await vi.advanceTimersByTimeAsync(10);
    puente.responder("leer_cuota", { usado: 1 });
    await vi.advanceTimersByTimeAsync(LIMITE_RETENCION_MS - 20);
    expect(cuota).toBeUndefined();
    await vi.advanceTimersByTimeAsync(20);
    expect(cuota).toEqual({ usado: 1 });

    let yo: unknown;
    void invocar_comando("leer_yo").then((v) => (yo = v));
    puente.responder("leer_yo", { id: "u" });
    await vi.advanceTimersByTimeAsync(0);
    expect(yo).toEqual({ id: "u" });
  });
});
