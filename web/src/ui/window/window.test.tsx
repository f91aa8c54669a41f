import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import "../../platform/i18n";
import { instalarPuente } from "../../test/bridge";
import BarraArrastre from "./BarraArrastre";
import ControlesDeVentana from "./ControlesDeVentana";
import { accionDeArrastre, alternarMaximizar, esObjetivoDeArrastre } from "./window";

describe("drag rule", () => {
  it.each([
    ["primary press on the area", { tipo: "mousedown", buttons: 1, detail: 1, enObjetivo: true }, "arrastrar"],
    ["secondary press", { tipo: "mousedown", buttons: 2, detail: 1, enObjetivo: true }, null],
    ["primary and secondary down", { tipo: "mousedown", buttons: 3, detail: 1, enObjetivo: true }, null],
    ["no button (synthetic)", { tipo: "mousedown", buttons: 0, detail: 1, enObjetivo: true }, null],
    ["second press of a double click", { tipo: "mousedown", buttons: 1, detail: 2, enObjetivo: true }, null],
    ["primary press on an unmarked child", { tipo: "mousedown", buttons: 1, detail: 1, enObjetivo: false }, null],
    ["double click on the area", { tipo: "dblclick", buttons: 0, detail: 2, enObjetivo: true }, "maximizar"],
    ["double click on a button inside", { tipo: "dblclick", buttons: 0, detail: 2, enObjetivo: false }, null],
  ] as const)("%s → %s", (_caso, pulsacion, accion) => {
    expect(accionDeArrastre(pulsacion)).toBe(accion);
  });

  it("takes the area itself and parts marked as drag region, never parts marked false", () => {
    const area = document.createElement("div");
    area.innerHTML = `<span id="marcado" data-region-arrastre></span><button id="boton"></button><div id="no" data-region-arrastre="false"></div>`;
    expect(esObjetivoDeArrastre(area, area)).toBe(true);
    expect(esObjetivoDeArrastre(area.querySelector("#marcado"), area)).toBe(true);
    expect(esObjetivoDeArrastre(area.querySelector("#boton"), area)).toBe(false);
    expect(esObjetivoDeArrastre(area.querySelector("#no"), area)).toBe(false);
  });

  it("a title bar moves the window on a primary press and maximises on a double click, but not from its buttons", () => {
    const p = instalarPuente({ window_start_dragging: () => null, window_toggle_maximize: () => true });
    render(
      <BarraArrastre data-testid="barra">
        <button type="button">Nueva</button>
      </BarraArrastre>,
    );
    const barra = screen.getByTestId("barra");
    fireEvent.mouseDown(screen.getByText("Nueva"), { buttons: 1, detail: 1 });
    fireEvent.doubleClick(screen.getByText("Nueva"));
    fireEvent.mouseDown(barra, { buttons: 2, detail: 1 });
    expect(p.llamadas).toEqual([]);
    fireEvent.mouseDown(barra, { buttons: 1, detail: 1 });
    fireEvent.doubleClick(barra);
    expect(p.llamadas.map((l) => l.comando)).toEqual(["window_start_dragging", "window_toggle_maximize"]);
  });

  it("a failed toggle writes the English line and answers false", async () => {
    instalarPuente({});
    const consola = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(alternarMaximizar()).resolves.toBe(false);
    expect(consola).toHaveBeenCalledWith("Failed to toggle maximize window:", "command window_toggle_maximize not found");
    consola.mockRestore();
  });
});

// Rendering the controls with their translations and tooltips is slow in jsdom on a busy machine.
describe("window controls", { timeout: 30000 }, () => {
  it("read the state once, then follow only their own maximise button", async () => {
    let maximizada = true;
    const p = instalarPuente({
      window_is_maximized: () => maximizada,
      window_toggle_maximize: () => {
        maximizada = !maximizada;
        return maximizada;
      },
      window_minimize: () => null,
      window_close: () => null,
    });
    render(<ControlesDeVentana />);
    const max = await screen.findByRole("button", { name: "Restaurar" }, { timeout: 10000 });
    fireEvent.click(max);
    await screen.findByRole("button", { name: "Maximizar" }, { timeout: 10000 });
    fireEvent.click(screen.getByRole("button", { name: "Minimizar" }));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    await waitFor(() => expect(p.de("window_close")).toHaveLength(1));
    expect(p.llamadas.map((l) => l.comando)).toEqual(["window_is_maximized", "window_toggle_maximize", "window_minimize", "window_close"]);
    // Fluent order: minimise, maximise or restore, close.
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("data-control"))).toEqual(["min", "max", "cerrar"]);
  });

  it("traffic style puts close first, and a failed toggle shows the window as not maximised", async () => {
    instalarPuente({ window_is_maximized: () => true });
    const consola = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<ControlesDeVentana style="traffic" />);
    await screen.findByRole("button", { name: "Restaurar" }, { timeout: 10000 });
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("data-control"))).toEqual(["cerrar", "min", "max"]);
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Restaurar" })));
    await screen.findByRole("button", { name: "Maximizar" }, { timeout: 10000 });
    consola.mockRestore();
  });
});
