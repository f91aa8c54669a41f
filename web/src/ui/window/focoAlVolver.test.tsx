import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useFocoAlVolverALaVentana } from "./focoAlVolver";

function Pantalla({ conCampo = true }: { conCampo?: boolean }) {
  useFocoAlVolverALaVentana();
  const [campo, setCampo] = useState(conCampo);
  return (
    <div>
      {campo && <input aria-label="buscar" onKeyDown={() => setCampo(false)} />}
      <textarea aria-label="mensaje" data-foco-principal />
      <div data-controles-ventana="fluent">
        <button type="button" data-control="min">min</button>
        <button type="button" data-control="cerrar">cerrar</button>
      </div>
    </div>
  );
}

let visibilidad: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibilidad });
const ocultarYMostrar = () =>
  act(() => {
    visibilidad = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    visibilidad = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new FocusEvent("focus"));
  });
const q = (sel: string) => document.querySelector<HTMLElement>(sel)!;
// jsdom draws nothing: every element counts as shown.
HTMLElement.prototype.getClientRects = function () {
  return [{ width: 1, height: 1 }] as unknown as DOMRectList;
};

afterEach(cleanup);

describe("the focus when the window comes back", () => {
  it.each([
    ["its close button", "[data-control=cerrar]"],
    ["its minimise button", "[data-control=min]"],
  ])("hidden by %s, goes back to the control that had it", (_, boton) => {
    render(<Pantalla />);
    q("input").focus();
    q(boton).focus();
    act(() => q(boton).click());
    ocultarYMostrar();
    expect(document.activeElement).toBe(q("input"));
  });

  it("goes to the main field when that control is gone", () => {
    render(<Pantalla />);
    q("input").focus();
    act(() => {
      q("input").dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "x" }));
    });
    q("[data-control=cerrar]").focus();
    act(() => q("[data-control=cerrar]").click());
    ocultarYMostrar();
    expect(document.activeElement).toBe(q("textarea"));
  });

  it("leaves alone a focus the user put elsewhere (hidden from the tray, shown again)", () => {
    render(<Pantalla />);
    q("textarea").focus();
    q("input").focus();
    ocultarYMostrar();
    expect(document.activeElement).toBe(q("input"));
  });
});
