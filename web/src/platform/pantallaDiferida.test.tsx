import { act, render, screen } from "@testing-library/react";
import { Suspense, useEffect, useState } from "react";
import { describe, expect, it } from "vitest";
import { pantallaDiferida } from "./pantallaDiferida";

function modulo() {
  let montajes = 0;
  function Pantalla({ texto }: { texto: string }) {
    const [n, setN] = useState(0);
    useEffect(() => {
      montajes++;
    }, []);
    return (
      <button type="button" onClick={() => setN(n + 1)}>
        {texto} {n}
      </button>
    );
  }
  let soltar!: () => void;
  let fallar!: (e: Error) => void;
  let cargas = 0;
  const cargar = () => {
    cargas++;
    return new Promise<{ default: typeof Pantalla }>((ok, ko) => {
      soltar = () => ok({ default: Pantalla });
      fallar = ko;
    });
  };
  return { cargar, soltar: () => soltar(), fallar: (e: Error) => fallar(e), montajes: () => montajes, cargas: () => cargas };
}

const enSuspense = (nodo: React.ReactNode) => <Suspense fallback={<p>Cargando…</p>}>{nodo}</Suspense>;

describe("a screen loaded apart", () => {
  it("once loaded, shows in the same render with no loading in between", async () => {
    const m = modulo();
    const Pantalla = pantallaDiferida(m.cargar);
    const listo = Pantalla.precargar();
    m.soltar();
    await listo;
    render(enSuspense(<Pantalla texto="Hola" />));
    // No wait: a lazy screen would show the loading text here.
    expect(screen.getByRole("button").textContent).toBe("Hola 0");
    expect(screen.queryByText("Cargando…")).toBeNull();
    expect(m.cargas()).toBe(1);
  });

  it("mounted before its module came, it waits, then keeps its state through later renders", async () => {
    const m = modulo();
    const Pantalla = pantallaDiferida(m.cargar);
    const { rerender } = render(enSuspense(<Pantalla texto="Hola" />));
    expect(screen.getByText("Cargando…")).toBeTruthy();
    await act(async () => m.soltar());
    const boton = await screen.findByRole("button");
    await act(async () => boton.click());
    expect(boton.textContent).toBe("Hola 1");
    rerender(enSuspense(<Pantalla texto="Adiós" />));
    expect(screen.getByRole("button").textContent).toBe("Adiós 1");
    expect(m.montajes()).toBe(1);
    expect(m.cargas()).toBe(1);
  });

  it("a failed load is tried again by the next caller", async () => {
    const m = modulo();
    const Pantalla = pantallaDiferida(m.cargar);
    const primera = Pantalla.precargar();
    m.fallar(new Error("sin red"));
    await expect(primera).rejects.toThrow("sin red");
    const segunda = Pantalla.precargar();
    expect(m.cargas()).toBe(2);
    m.soltar();
    await segunda;
    render(enSuspense(<Pantalla texto="Hola" />));
    expect(screen.getByRole("button").textContent).toBe("Hola 0");
  });
});
