import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../platform/i18n";
import LimiteDeError from "./LimiteDeError";

let roto = true;
function Fragil({ texto = "dibujado" }: { texto?: string }) {
  if (roto) throw new Error("fallo de prueba");
  return <p>{texto}</p>;
}

beforeAll(() => i18n.changeLanguage("es"));
afterEach(() => {
  roto = true;
  vi.restoreAllMocks();
});

describe("error boundary", () => {
  it("keeps a failure to its part, logs it, and tries again on demand or when its key changes", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const salir = vi.fn();
    const arbol = (reinicio: unknown[], texto?: string) => (
      <>
        <p>vecino</p>
        <LimiteDeError zona="prueba" reinicio={reinicio} salida={{ texto: "Volver", accion: salir }}>
          <Fragil texto={texto} />
        </LimiteDeError>
      </>
    );
    const { rerender } = render(arbol(["a", 1]));
    expect(screen.getByText("vecino")).toBeTruthy();
    expect(screen.getByRole("alert").getAttribute("data-limite-error")).toBe("prueba");
    expect(screen.getByText("Esta parte no se ha podido mostrar")).toBeTruthy();
    expect(log.mock.calls.some((c) => String(c[0]).startsWith("[Kav] fallo al mostrar prueba:"))).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Volver" }));
    expect(salir).toHaveBeenCalledTimes(1);

    // The same key, as a new list with equal items, does not try again; the button does.
    roto = false;
    rerender(arbol(["a", 1]));
    expect(screen.queryByText("dibujado")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(screen.getByText("dibujado")).toBeTruthy();

    roto = true;
    rerender(arbol(["a", 2], "otra vez"));
    expect(screen.getByRole("alert")).toBeTruthy();
    roto = false;
    rerender(arbol(["b", 2], "otra vez"));
    expect(screen.getByText("otra vez")).toBeTruthy();
    expect(screen.getByText("vecino")).toBeTruthy();
  });

  it("a part that is not on screen keeps its failure without drawing it", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { rerender } = render(
      <LimiteDeError zona="panel" visible={false} reinicio={false}>
        <Fragil />
      </LimiteDeError>,
    );
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => {
      rerender(
        <LimiteDeError zona="panel" visible reinicio={true}>
          <Fragil />
        </LimiteDeError>,
      );
    });
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});
