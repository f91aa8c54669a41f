import { describe, expect, it, vi } from "vitest";
import type { KavIpcBridge } from "./bridge";
import { escuchar, escuchar_chat, invocar_comando, normalizarError, suscribirMientrasViva } from "./client";

function puente(invoke: KavIpcBridge["invoke"]): { oyentes: Map<string, Set<(p: unknown) => void>>; quitados: string[] } {
  const oyentes = new Map<string, Set<(p: unknown) => void>>();
  const quitados: string[] = [];
  window.__KAV_IPC__ = {
    invoke,
    listen(nombre, cb) {
      if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
      oyentes.get(nombre)!.add(cb);
      return () => {
        quitados.push(nombre);
        oyentes.get(nombre)!.delete(cb);
      };
    },
  };
  return { oyentes, quitados };
}

describe("invocar_comando", () => {
  it("passes the name and camelCase arguments through and resolves with the result", async () => {
    const invoke = vi.fn(async () => ({ ok: 1 }));
    puente(invoke);
    await expect(invocar_comando("set_session_tags", { sessionId: "s", tagIds: ["a"] })).resolves.toEqual({ ok: 1 });
    expect(invoke).toHaveBeenCalledWith("set_session_tags", { sessionId: "s", tagIds: ["a"] });
    await invocar_comando("get_config");
    expect(invoke).toHaveBeenLastCalledWith("get_config");
  });

  it.each([
    ["a bare text", "window is gone", { kind: "internal", message: "window is gone" }],
    ["an Error", new Error("boom"), { kind: "internal", message: "boom" }],
    ["a number", 42, { kind: "internal", message: "42" }],
    ["null", null, { kind: "internal", message: "null" }],
    [
      "an error object with extra members",
      { kind: "timeout", message: "operation timed out after 5 ms", ms: 5 },
      { kind: "timeout", message: "operation timed out after 5 ms", ms: 5 },
    ],
    ["an object with kind and message of any value", { kind: 3, message: null }, { kind: 3, message: null }],
  ])("rejects %s as an error object", async (_, fallo, esperado) => {
    puente(() => Promise.reject(fallo));
    await expect(invocar_comando("x")).rejects.toEqual(esperado);
  });

  it("a missing bridge or a bridge that throws synchronously also rejects with an error object", async () => {
    await expect(invocar_comando("x")).rejects.toMatchObject({ kind: "internal" });
    puente(() => {
      throw new Error("sync");
    });
    await expect(invocar_comando("x")).rejects.toEqual({ kind: "internal", message: "sync" });
  });

  it("normalizarError keeps objects that already are errors", () => {
    const e = { kind: "io", message: "io error: x" };
    expect(normalizarError(e)).toBe(e);
  });
});

describe("events", () => {
  it("delivers the event record, then nothing after unsubscribing", async () => {
    const { oyentes, quitados } = puente(vi.fn());
    const recibidos: unknown[] = [];
    const quitar = await escuchar("kav:presencia", (e) => recibidos.push(e));
    oyentes.get("kav:presencia")!.forEach((cb) => cb({ tipo: "sale", usuario: "ana" }));
    expect(recibidos).toEqual([{ event: "kav:presencia", id: expect.any(Number), payload: { tipo: "sale", usuario: "ana" } }]);
    quitar();
    quitar();
    expect(quitados).toEqual(["kav:presencia"]);
    expect(oyentes.get("kav:presencia")!.size).toBe(0);
  });

  it("escuchar_chat listens on the session's own name and hands over the payload only", async () => {
    const { oyentes } = puente(vi.fn());
    const payloads: unknown[] = [];
    await escuchar_chat("s-1", (p) => payloads.push(p));
    oyentes.get("chat:stream:s-1")!.forEach((cb) => cb({ event: { type: "end" }, runId: "r" }));
    expect(payloads).toEqual([{ event: { type: "end" }, runId: "r" }]);
  });

  it("a screen that goes before its subscription resolves leaves nothing behind", async () => {
    let resolver!: (u: () => void) => void;
    const unlisten = vi.fn();
    const limpiar = suscribirMientrasViva(() => new Promise((ok) => (resolver = ok)));
    limpiar();
    resolver(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("a live screen keeps its subscription until it goes", async () => {
    const unlisten = vi.fn();
    const limpiar = suscribirMientrasViva(async () => unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).not.toHaveBeenCalled();
    limpiar();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
