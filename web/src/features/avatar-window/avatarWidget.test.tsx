import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { esArrastre, estadoDeCaraMiniChat, TAMANOS_DE_AVATAR, tamanoDeAvatar } from "./state";
import { useMiniChat } from "./miniChat";
import { sonidos } from "../../platform/sonidos";

describe("floating avatar", () => {
  it.each([
    ["small", 44, 84],
    ["medium", 64, 104],
    ["normal", 88, 128],
    ["huge", 88, 128],
    [null, 88, 128],
  ])("size %s is a %i-pixel avatar in a %i-pixel window", (guardado, px, ventana) => {
    expect(TAMANOS_DE_AVATAR[tamanoDeAvatar(guardado)]).toBe(px);
    expect(Math.max(px, 24) + 40).toBe(ventana);
  });

  it.each([
    [5, 0, true],
    [0, -5, true],
    [3, 3, false],
    [4, -4, false],
  ])("a press that moves (%i, %i) is a drag: %s", (dx, dy, arrastre) => {
    expect(esArrastre(dx, dy)).toBe(arrastre);
  });

  const base = { error: null, enviando: false, intercambio: null, necesitaAprobacion: false, parcial: "", contento: false };
  it.each([
    ["an error", { error: "boom", enviando: true }, "confused"],
    ["a technical answer after the turn", { intercambio: { user: "x", assistant: "Gateway returned 502" } }, "confused"],
    ["an approval waiting", { necesitaAprobacion: true, enviando: true }, "curious"],
    ["a turn with nothing streamed yet", { enviando: true }, "thinking"],
    ["a turn streaming", { enviando: true, parcial: "Hola" }, "working"],
    ["a turn just ended", { contento: true, intercambio: { user: "x", assistant: "Hecho" } }, "happy"],
    ["nothing going on", {}, "idle"],
  ] as const)("%s → %s", (_caso, o, estado) => {
    expect(estadoDeCaraMiniChat({ ...base, ...o })).toBe(estado);
  });
});

function puenteDeChat() {
  const oyentes = new Map<string, (p: unknown) => void>();
  const llamadas: { comando: string; args: unknown }[] = [];
  let siguiente = 1;
  window.__KAV_IPC__ = {
    invoke: vi.fn(async (comando: string, args?: Record<string, unknown>) => {
      llamadas.push({ comando, args });
      if (comando === "create_session") return { id: `s-${siguiente++}` };
      if (comando === "send_message") return null;
      throw `command ${comando} not found`;
    }),
    listen: (nombre: string, cb: (p: unknown) => void) => {
      oyentes.set(nombre, cb);
      return () => oyentes.delete(nombre);
    },
  } as unknown as typeof window.__KAV_IPC__;
  const emitir = (sesion: string, event: unknown) => act(() => oyentes.get("chat:stream:" + sesion)?.({ event, runId: "r1" }));
  return { oyentes, llamadas, emitir };
}

describe("mini chat", () => {
  it("creates the conversation on the first message, streams the answer, and finishes once", async () => {
    const p = puenteDeChat();
    const { result } = renderHook(() => useMiniChat());
    act(() => result.current.setEntrada("  Hola  "));
    await act(() => result.current.enviar());
    expect(localStorage.getItem("kav_last_active_session")).toBe("s-1");
    expect(p.llamadas.map((l) => l.comando)).toEqual(["create_session", "send_message"]);
    expect(p.llamadas[1].args).toEqual({ sessionId: "s-1", message: "Hola", attachments: null, loadedSkillIds: null, settings: null });
    expect(result.current.enviando).toBe(true);
    p.emitir("s-1", { type: "assistant.delta", delta: "Hola, " });
    p.emitir("s-1", { type: "tool.progress" });
    p.emitir("s-1", { type: "assistant.delta", delta: "Ana" });
    expect(result.current.parcial).toBe("Hola, Ana");
    p.emitir("s-1", { type: "assistant.completed" }); // no content: the streamed text stays
    expect(result.current.intercambio).toEqual({ user: "Hola", assistant: "Hola, Ana" });
    expect(result.current.enviando).toBe(false);
    expect(result.current.contento).toBe(true);
    expect(p.oyentes.size).toBe(0); // released
  });

  it("an early end of the stream keeps what arrived; an approval stops waiting but keeps listening", async () => {
    const p = puenteDeChat();
    localStorage.setItem("kav_last_active_session", "s-viejo");
    const { result } = renderHook(() => useMiniChat());
    act(() => result.current.setEntrada("Borra los ficheros"));
    await act(() => result.current.enviar());
    expect(p.llamadas.map((l) => l.comando)).toEqual(["send_message"]);
    p.emitir("s-viejo", { type: "assistant.delta", delta: "Voy a " });
    p.emitir("s-viejo", { type: "approval.request", run_id: "r1", request_id: "q1" });
    expect(result.current.necesitaAprobacion).toBe(true);
    expect(result.current.enviando).toBe(false);
    expect(p.oyentes.size).toBe(1);
  });

  it.each([
    ["completion with its text", [{ type: "assistant.completed", content: "Borrados los tres." }], "Borrados los tres."],
    ["more text, then the end of the stream", [{ type: "assistant.delta", delta: "borrados." }, { type: "stream.end" }], "Voy a borrados."],
    ["the run's end alone", [{ type: "done" }], "Voy a "],
  ])("after an approval answered elsewhere, %s still finishes the turn once", async (_caso, eventos, final) => {
    const p = puenteDeChat();
    const sonido = vi.spyOn(sonidos, "turnoTerminado");
    localStorage.setItem("kav_last_active_session", "s-viejo");
    const { result } = renderHook(() => useMiniChat());
    act(() => result.current.setEntrada("Borra los ficheros"));
    await act(() => result.current.enviar());
    p.emitir("s-viejo", { type: "assistant.delta", delta: "Voy a " });
    p.emitir("s-viejo", { type: "approval.request", run_id: "r1", request_id: "q1" });
    for (const e of eventos) p.emitir("s-viejo", e);
    p.emitir("s-viejo", { type: "stream.end" }); // a late second end changes nothing
    expect(result.current.intercambio).toEqual({ user: "Borra los ficheros", assistant: final });
    expect(result.current.necesitaAprobacion).toBe(false);
    expect(result.current.contento).toBe(true);
    expect(sonido).toHaveBeenCalledTimes(1);
    expect(p.oyentes.size).toBe(0);
    sonido.mockRestore();
  });

  it("an error event shows its message; a refused send shows the failure and frees the field", async () => {
    const p = puenteDeChat();
    const { result } = renderHook(() => useMiniChat());
    act(() => result.current.setEntrada("uno"));
    await act(() => result.current.enviar());
    p.emitir("s-1", { type: "error", message: "Gateway returned 500" });
    expect(result.current.error).toBe("Gateway returned 500");
    expect(result.current.enviando).toBe(false);

    (window.__KAV_IPC__!.invoke as ReturnType<typeof vi.fn>).mockImplementation(async () => {
      throw { kind: "network", message: "sin red" };
    });
    act(() => result.current.setEntrada("dos"));
    await act(() => result.current.enviar());
    expect(result.current.error).toBe("sin red");
    expect(result.current.enviando).toBe(false);
  });
});
