import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { caraDeExpresion, secuenciaPorId } from "./face";
import { soloRespiraMenosDe, useAnimacionDeCara } from "./useAnimacionDeCara";
import { instalarReposo } from "../../platform/idle";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  vi.spyOn(Math, "random").mockReturnValue(0.5);
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const cara = caraDeExpresion("normal");
const reloj = { ahora: () => Date.now() };

/** Frames drawn by an idle face over two breathing periods, and the breathing values drawn. */
function cuadrosDibujados(pasoRespiracion: number) {
  const respiraciones: number[] = [];
  renderHook(() => {
    const { cuadro } = useAnimacionDeCara(cara, { reloj, pasoRespiracion });
    respiraciones.push(cuadro.respiracion);
  });
  for (let i = 0; i < 168; i++) act(() => vi.advanceTimersByTime(50));
  return respiraciones;
}

describe("idle face pacing", () => {
  it("skips frames whose only change is a breathing step too small to see, and still breathes", () => {
    const todos = cuadrosDibujados(0);
    const pocos = cuadrosDibujados(0.4);
    expect(todos.length).toBeGreaterThan(150);
    expect(pocos.length).toBeLessThan(todos.length / 3);
    // The drawn breathing still goes up and down over the whole range.
    expect(Math.max(...pocos) - Math.min(...pocos)).toBeGreaterThan(2.5);
  });

  it("sleeps between the frames it draws, and still blinks", () => {
    const temporizadores = vi.spyOn(globalThis, "setTimeout");
    const parpadeos: number[] = [];
    renderHook(() => parpadeos.push(useAnimacionDeCara(cara, { reloj, pasoRespiracion: 0.4 }).cuadro.parpadeo));
    for (let i = 0; i < 168; i++) act(() => vi.advanceTimersByTime(50));
    // Two breathing periods: 168 wake-ups at every step of the slow grid.
    expect(temporizadores.mock.calls.length).toBeLessThan(60);
    expect(Math.max(...parpadeos)).toBeGreaterThan(0.5);
  });

  it("moves at the rate it is given: a transition at 30 frames a second draws half the frames and asks for no display frame", () => {
    const muestra = (intervaloRapido?: number) => {
      const cuadros: number[] = [];
      const rafs = vi.spyOn(globalThis, "requestAnimationFrame");
      const { rerender } = renderHook(({ c }) => cuadros.push(useAnimacionDeCara(c, { reloj, intervaloRapido }).cuadro.respiracion), {
        initialProps: { c: cara },
      });
      act(() => vi.advanceTimersByTime(100));
      cuadros.length = 0;
      rafs.mockClear();
      // A change of face: 300 ms of transition, then rest.
      rerender({ c: caraDeExpresion("feliz") });
      for (let i = 0; i < 20; i++) act(() => vi.advanceTimersByTime(16));
      const n = { cuadros: cuadros.length, rafs: rafs.mock.calls.length };
      rafs.mockRestore();
      return n;
    };
    const a60 = muestra();
    const a30 = muestra(1000 / 30);
    expect(a60.cuadros).toBeGreaterThanOrEqual(15);
    expect(a30.cuadros).toBeGreaterThanOrEqual(8);
    expect(a30.cuadros).toBeLessThanOrEqual(12);
    // Its frames come on timers: no display frame is asked for only to be skipped.
    expect(a60.rafs).toBeGreaterThanOrEqual(a60.cuadros - 1);
    expect(a30.rafs).toBe(0);
  });

  it("painted in software, draws a blink alone in its four steps, and a blink during a change of face at the face's rate", () => {
    const parpadeos = (intervaloRapido: number | undefined, cambiar: boolean) => {
      const dibujados: number[] = [];
      const { result, rerender } = renderHook(
        ({ c }) => {
          const r = useAnimacionDeCara(c, { reloj, pasoRespiracion: 0.4, intervaloRapido });
          dibujados.push(r.cuadro.parpadeo);
          return r;
        },
        { initialProps: { c: cara } },
      );
      // Past the face's first transition.
      act(() => vi.advanceTimersByTime(500));
      dibujados.length = 0;
      act(() => {
        if (cambiar) rerender({ c: caraDeExpresion("feliz") });
        result.current.parpadear();
      });
      for (let i = 0; i < 25; i++) act(() => vi.advanceTimersByTime(10));
      return dibujados.filter((p, i) => i === 0 || p !== dibujados[i - 1]);
    };
    expect(parpadeos(1000 / 30, false)).toEqual([0, 0.5, 1, 0.5, 0]);
    // At the display's rate, or with the face changing too, every frame of the blink is drawn.
    expect(parpadeos(undefined, false).length).toBeGreaterThan(8);
    expect(parpadeos(1000 / 30, true).length).toBeGreaterThan(5);
  });

  it("draws any frame where more than breathing changed", () => {
    const base = { cara, parpadeo: 0, respiracion: 1, voz: 0 };
    const casos: [string, Partial<typeof base>, boolean][] = [
      ["a small breathing step", { respiracion: 1.2 }, true],
      ["a breathing step as large as the step", { respiracion: 1.5 }, false],
      ["a blink under way", { parpadeo: 0.3 }, false],
      ["speech", { voz: 0.2 }, false],
      ["a copy of the same face", { cara: structuredClone(cara) }, true],
      ["the eyes looking elsewhere", { cara: { ...cara, mirada: [3, 0] as [number, number] } }, false],
    ];
    for (const [nombre, cambio, omitido] of casos)
      expect(soloRespiraMenosDe(base, { ...base, ...cambio }, 0.5), nombre).toBe(omitido);
  });
});

describe("a window at rest", () => {
  function enfocar(foco: boolean) {
    vi.mocked(document.hasFocus).mockReturnValue(foco);
    window.dispatchEvent(new Event(foco ? "focus" : "blur"));
  }
  function seguir(opciones: Parameters<typeof useAnimacionDeCara>[1] = {}, inicial = cara) {
    const cuadros: { respiracion: number; parpadeo: number; ojo: number }[] = [];
    const vista = renderHook(({ c }) => {
      const { cuadro } = useAnimacionDeCara(c, { reloj, pasoRespiracion: 0.4, ...opciones });
      cuadros.push({ respiracion: cuadro.respiracion, parpadeo: cuadro.parpadeo, ojo: cuadro.cara.ojoIzquierdo.escala });
    }, { initialProps: { c: inicial } });
    return { cuadros, vista };
  }
  const durante = (ms: number) => {
    for (let i = 0; i < ms / 50; i++) act(() => vi.advanceTimersByTime(50));
  };

  it("stops breathing and blinking until the focus comes back, with no timer left running", () => {
    instalarReposo();
    const { cuadros } = seguir();
    durante(1000);
    act(() => enfocar(false));
    const alPerderFoco = cuadros.length;
    const temporizadores = vi.spyOn(globalThis, "setTimeout");
    durante(8400);
    expect(cuadros.length - alPerderFoco).toBeLessThanOrEqual(2);
    expect(temporizadores).not.toHaveBeenCalled();
    act(() => enfocar(true));
    durante(8400);
    const tras = cuadros.slice(alPerderFoco + 2);
    expect(Math.max(...tras.map((c) => c.respiracion)) - Math.min(...tras.map((c) => c.respiracion))).toBeGreaterThan(2.5);
    expect(Math.max(...tras.map((c) => c.parpadeo))).toBeGreaterThan(0.5);
  });

  it("still finishes a change of face and a reaction, holds a repeating sequence until the focus comes back, and the floating avatar keeps breathing", () => {
    instalarReposo();
    act(() => enfocar(false));
    const { cuadros, vista } = seguir();
    const sorprendida = caraDeExpresion("sorprendido");
    vista.rerender({ c: sorprendida });
    durante(600);
    expect(cuadros.at(-1)!.ojo).toBeCloseTo(sorprendida.ojoIzquierdo.escala);

    // A reaction's sequence runs to its end at rest; a repeating one holds its face until the
    // focus comes back, and then goes on from the present.
    const reaccion = seguir({ secuencia: secuenciaPorId("celebrar") }).cuadros;
    durante(2400);
    expect(reaccion.at(-1)!.ojo).toBeCloseTo(caraDeExpresion("feliz").ojoIzquierdo.escala);
    const pensando = seguir({ secuencia: secuenciaPorId("pensar-mucho") }, caraDeExpresion("enfocado"));
    durante(400);
    const alQuedarse = pensando.cuadros.length;
    const temporizadores = vi.spyOn(globalThis, "setTimeout");
    durante(6000);
    expect(pensando.cuadros.length - alQuedarse).toBeLessThanOrEqual(1);
    expect(temporizadores).not.toHaveBeenCalled();
    temporizadores.mockRestore();

    const flotante = seguir({ vivaEnReposo: true }).cuadros;
    durante(8400);
    expect(Math.max(...flotante.map((c) => c.respiracion)) - Math.min(...flotante.map((c) => c.respiracion))).toBeGreaterThan(2.5);
    expect(Math.max(...flotante.map((c) => c.parpadeo))).toBeGreaterThan(0.5);
    act(() => enfocar(true));
    const alVolver = pensando.cuadros.length;
    durante(3000);
    expect(pensando.cuadros.length).toBeGreaterThan(alVolver + 10);
  });
});

describe("the reduced-motion setting", () => {
  it("is asked once per face however often it draws, and a change reaches the face", () => {
    let reducir = false;
    const oyentes = new Set<() => void>();
    const consulta = {
      get matches() {
        return reducir;
      },
      addEventListener: (_: string, f: () => void) => oyentes.add(f),
      removeEventListener: (_: string, f: () => void) => oyentes.delete(f),
    };
    const matchMedia = vi.fn(() => consulta);
    vi.stubGlobal("matchMedia", matchMedia);
    vi.setSystemTime(1000);
    const vista = renderHook(() => useAnimacionDeCara(cara, { reloj }).cuadro);
    // A blink draws a frame at every animation frame.
    for (let i = 0; i < 200; i++) act(() => vi.advanceTimersByTime(50));
    expect(matchMedia).toHaveBeenCalledTimes(1);
    expect(oyentes.size).toBe(1);
    const antes = vista.result.current.respiracion;
    act(() => {
      reducir = true;
      for (const f of oyentes) f();
    });
    act(() => vi.advanceTimersByTime(500));
    // Reduced motion: no breathing.
    expect(antes).not.toBe(0);
    expect(vista.result.current.respiracion).toBe(0);
    vista.unmount();
    expect(oyentes.size).toBe(0);
    vi.unstubAllGlobals();
  });
});
