import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { useAvatarAnimoStore } from "../../platform/stores/avatarMood";
import { avisar, ToastProvider, useToast } from "./ToastProvider";

// The leaving animation is not what is under test.
beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});
afterEach(() => vi.useRealTimers());

function montar() {
  let push!: ReturnType<typeof useToast>["push"];
  function Captura() {
    push = useToast().push;
    return null;
  }
  render(
    <ToastProvider>
      <Captura />
    </ToastProvider>,
  );
  return (t: Parameters<typeof push>[0]) => act(() => push(t));
}

describe("toasts", () => {
  it("useToast outside the provider fails with its message; avisar without a provider does nothing", () => {
    expect(() => renderHook(() => useToast())).toThrow("useToast must be used within ToastProvider");
    expect(() => avisar({ title: "nadie escucha" })).not.toThrow();
  });

  it("a technical description is replaced by the plain sentence with its code", () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    const push = montar();
    push({ title: "Envío fallido", description: "gateway is not reachable: error sending request", variant: "error" });
    expect(screen.getByRole("alert").textContent).toContain(
      "Se cortó la conexión mientras respondía. Vuelve a intentarlo. (código KV-C1W7)",
    );
    expect(aviso).toHaveBeenCalledWith("[aviso] descripción técnica sustituida:", "gateway is not reachable: error sending request");
  });

  it("an error makes the avatar look confused; other variants are status messages", () => {
    const push = montar();
    const vez = useAvatarAnimoStore.getState().reaccion?.vez ?? 0;
    push({ title: "Mal", variant: "error" });
    expect(useAvatarAnimoStore.getState().reaccion).toMatchObject({ nombre: "confusion", vez: vez + 1 });
    push({ title: "Bien", description: "Guardado", variant: "success" });
    expect(screen.getByRole("status").textContent).toContain("Guardado");
  });

  it("leaves after 4.5 s, or 8 s with an action", async () => {
    // Only the toasts' own timers are faked; the (skipped) leaving animation still ends on a frame,
    // so real timers come back before waiting for it.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const push = montar();
    push({ title: "sin acción" });
    push({ title: "con acción", action: { label: "Deshacer", onClick: () => {} } });
    act(() => void vi.advanceTimersByTime(4400));
    expect(screen.queryByText("sin acción")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(200));
    act(() => void vi.advanceTimersByTime(3000));
    expect(screen.queryByText("con acción")).not.toBeNull();
    vi.useRealTimers();
    await waitFor(() => expect(screen.queryByText("sin acción")).toBeNull());
    expect(screen.queryByText("con acción")).not.toBeNull();
  });

  it("a toast with an action goes after 8 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const push = montar();
    push({ title: "con acción", action: { label: "Deshacer", onClick: () => {} } });
    act(() => void vi.advanceTimersByTime(8100));
    vi.useRealTimers();
    await waitFor(() => expect(screen.queryByText("con acción")).toBeNull());
  });

  it("the action runs and closes its toast", async () => {
    const push = montar();
    const accion = vi.fn();
    push({ title: "con acción", action: { label: "Deshacer", onClick: accion } });
    act(() => screen.getByRole("button", { name: "Deshacer" }).click());
    expect(accion).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByText("con acción")).toBeNull());
  });

  it("avisar reaches the mounted provider from outside components", () => {
    montar();
    act(() => avisar({ title: "Desde fuera", variant: "info" }));
    expect(screen.getByText("Desde fuera")).toBeTruthy();
  });
});
