import { act, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../platform/i18n";
import { instalarPuente } from "../../test/bridge";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import { useAvisoLlavero } from "./avisoLlavero";

beforeAll(async () => {
  await i18n.changeLanguage("es");
});

function Sonda({ enabled }: { enabled: boolean }) {
  useAvisoLlavero(enabled);
  return null;
}

// The bridge's listeners by event name, so the test can send what the native side sends.
function conEventos() {
  instalarPuente({});
  const oyentes = new Map<string, ((payload: unknown) => void)[]>();
  window.__KAV_IPC__!.listen = (nombre: string, cb: (payload: unknown) => void) => {
    oyentes.set(nombre, [...(oyentes.get(nombre) ?? []), cb]);
    return () => oyentes.set(nombre, (oyentes.get(nombre) ?? []).filter((f) => f !== cb));
  };
  return (nombre: string) => act(() => (oyentes.get(nombre) ?? []).forEach((cb) => cb(null)));
}

describe("the keyring going away mid-session", () => {
  it("tells the user the sign-in lasts for this session only", async () => {
    const enviar = conEventos();
    render(
      <ToastProvider>
        <Sonda enabled />
      </ToastProvider>,
    );
    await act(async () => {});
    enviar("kav:llavero-no-disponible");
    expect(await screen.findByText("Sesión iniciada solo por ahora")).toBeTruthy();
    expect(screen.getByText(/no tiene un llavero del sistema/)).toBeTruthy();
  });

  it("the floating avatar's window says nothing", async () => {
    const enviar = conEventos();
    render(
      <ToastProvider>
        <Sonda enabled={false} />
      </ToastProvider>,
    );
    await act(async () => {});
    enviar("kav:llavero-no-disponible");
    expect(screen.queryByText("Sesión iniciada solo por ahora")).toBeNull();
  });
});
