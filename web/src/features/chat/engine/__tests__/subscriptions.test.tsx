// A live reply replaces the run states at every frame; the screen's parts that show only
// whether a turn runs, its mood or the sidebar's running rows must not render again for it.
import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MotorChat } from "../core";
import { RUN_IDLE, type RunState } from "../types";
import { useAnimoConversacion, useCorriendo, useSesionesEnMarcha, useSesionesTrabajando } from "../useChat";

const SESIONES = [
  { id: "a", title: "Uno" },
  { id: "b", title: "Dos" },
];

function fijar(motor: MotorChat, id: string, cambio: Partial<RunState>) {
  act(() => {
    motor.almacen.setState((e) => ({ runStates: { ...e.runStates, [id]: { ...(e.runStates[id] ?? RUN_IDLE), ...cambio } } }));
  });
}

describe("the chat hooks a live reply must not re-render", () => {
  it("render again only when what they show changes", () => {
    const motor = new MotorChat();
    const vistos: unknown[][] = [];
    function Sonda() {
      const fila = [
        useCorriendo("a", motor),
        useAnimoConversacion("a", false, motor),
        useSesionesEnMarcha(SESIONES, motor),
        [...useSesionesTrabajando(motor)],
      ];
      vistos.push(fila);
      return null;
    }
    render(<Sonda />);
    fijar(motor, "a", { runId: "r1" });
    expect(vistos.at(-1)).toEqual([true, "thinking", [{ id: "a", title: "Uno", activity: null }], ["a"]]);

    fijar(motor, "a", { text: "Ho" });
    const trasPrimerTexto = vistos.length;
    expect(vistos.at(-1)?.[1]).toBe("working");
    for (const t of ["Hola", "Hola, ", "Hola, qué", "Hola, qué tal"]) fijar(motor, "a", { text: t });
    expect(vistos.length).toBe(trasPrimerTexto);

    fijar(motor, "a", { currentActivity: { label: "Buscando", type: "search" } });
    expect(vistos.at(-1)).toEqual([true, "searching", [{ id: "a", title: "Uno", activity: "Buscando" }], ["a"]]);

    fijar(motor, "b", { runId: "r2", cancelled: true });
    expect(vistos.at(-1)?.[2]).toHaveLength(2);
    expect(vistos.at(-1)?.[3]).toEqual(["a"]);

    fijar(motor, "a", { runId: null, text: "" });
    expect(vistos.at(-1)?.slice(0, 1)).toEqual([false]);
    expect(vistos.at(-1)?.[2]).toEqual([{ id: "b", title: "Dos", activity: null }]);
  });
});
