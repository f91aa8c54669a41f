import { describe, expect, it } from "vitest";
import { caraDeExpresion, compilarSecuencia, EXPRESIONES, SECUENCIAS, secuenciaPorId, suavizar } from "./face";
import { num, recorteDeParpados } from "./drawing";
import { MotorDeCara } from "./faceEngine";
import { esperaEnReposo, intervaloDeCuadro, tocaCuadro } from "./pacing";

const motor = (expresion = "normal", o: { reducido?: boolean; aleatorio?: () => number } = {}) =>
  new MotorDeCara(caraDeExpresion(expresion), 0, { aleatorio: () => 0.5, ...o });

describe("face model", () => {
  it("has the 21 expressions and 9 sequences, every step naming an existing expression", () => {
    expect(EXPRESIONES).toHaveLength(21);
    expect(SECUENCIAS).toHaveLength(9);
    for (const s of SECUENCIAS) expect(() => compilarSecuencia(s)).not.toThrow();
  });

  it("mirrors the left eye into the right one and lays the right-eye overrides over it", () => {
    const triste = caraDeExpresion("triste");
    expect(triste.ojoIzquierdo.parpadoSupGiro).toBe(-28);
    expect(triste.ojoDerecho.parpadoSupGiro).toBe(28);
    expect(triste.boca).toEqual({ curva: -0.7, brillo: 1 });
    const guino = caraDeExpresion("guino");
    expect([guino.ojoIzquierdo.forma, guino.ojoDerecho.forma]).toEqual(["circulo", "linea"]);
    expect(caraDeExpresion("no-existe")).toEqual(caraDeExpresion("normal"));
  });

  it("refuses a sequence whose step names a missing expression", () => {
    expect(() => compilarSecuencia({ id: "x", repite: false, pasos: [{ expresion: "bostezo", duracion: 10 }] })).toThrow(
      'animación "x": no existe la expresión "bostezo"',
    );
  });

  it.each([
    [-1, 0],
    [0, 0],
    [0.25, 0.0625],
    [0.5, 0.5],
    [0.75, 0.9375],
    [1, 1],
    [2, 1],
  ])("eases %f to %f (cubic in-out)", (t, esperado) => {
    expect(suavizar(t)).toBeCloseTo(esperado, 10);
  });
});

describe("MotorDeCara", () => {
  it("fades arc eyes out and rings in across a change from feliz to sorprendido", () => {
    const m = motor("feliz");
    m.irACara(caraDeExpresion("sorprendido"), 1000);
    const filas: [number, string, number][] = [
      [1000, "arco", 1],
      [1075, "arco", 0.875],
      [1150, "anillo", 0],
      [1225, "anillo", 0.875],
      [1300, "anillo", 1],
    ];
    for (const [t, forma, brillo] of filas) {
      const ojo = m.cuadro(t).cara.ojoIzquierdo;
      expect([t, ojo.forma]).toEqual([t, forma]);
      expect(ojo.brillo).toBeCloseTo(brillo, 6);
    }
  });

  it("follows a non-repeating sequence step by step and keeps its last face", () => {
    const m = motor();
    m.reproducir(secuenciaPorId("celebrar")!, 0);
    // [time, left eye's curve, head dy, still following]
    const filas: [number, number, number, boolean][] = [
      [300, 0.85, 0, true], // feliz reached
      [750, 1, -2, true], // muy-feliz: started at 450, 300 ms transition
      [1450, 0.85, 0, true], // feliz again: started at 1150
      [1650, 0.85, 0, false], // last step over: no longer followed
      [9000, 0.85, 0, false],
    ];
    for (const [t, curva, dy, siguiendo] of filas) {
      const c = m.cuadro(t).cara;
      expect({ t, curva: c.ojoIzquierdo.curva, dy: c.cabeza.dy, siguiendo: m.siguiendo !== null }).toEqual({ t, curva, dy, siguiendo });
    }
  });

  it("resumes a repeating sequence at the current time after the page slept, instead of replaying missed steps", () => {
    const m = motor();
    m.reproducir(secuenciaPorId("pensar")!, 0);
    m.cuadro(60000);
    // Steps restart at 60000; a replay on the 1600 ms grid would be moving to step 2 at 61000.
    expect(m.cuadro(61000).cara.mirada).toEqual([0.55, -0.7]);
    expect(m.cuadro(61900).cara.mirada).toEqual([-0.35, -0.7]);
  });

  it("replays a finished sequence from the start when played again", () => {
    const m = motor();
    m.reproducir(secuenciaPorId("negar")!, 0);
    m.cuadro(1200);
    expect(m.siguiendo).toBeNull();
    m.reproducir(secuenciaPorId("negar")!, 1300);
    expect(m.siguiendo).toBe("negar");
    expect(m.cuadro(1480).cara.cabeza.dx).toBe(0); // first step: triste, head still
    expect(m.cuadro(1630).cara.cabeza.dx).toBe(-8); // second step from 1520 with 110 ms transition
  });

  it("with reduced motion changes at once, never blinks or breathes, and holds a repeating sequence's first step", () => {
    const m = motor("normal", { reducido: true });
    m.irACara(caraDeExpresion("feliz"), 100);
    expect(m.cuadro(100).cara.ojoIzquierdo.forma).toBe("arco");
    for (let t = 0; t < 20000; t += 37) {
      const c = m.cuadro(t);
      expect([c.parpadeo, c.respiracion]).toEqual([0, 0]);
    }
    m.reproducir(secuenciaPorId("pensar")!, 20000);
    expect(m.siguiendo).toBeNull();
    expect(m.cuadro(25000).cara.mirada).toEqual([0.55, -0.7]);
    expect(m.necesitaCuadros(25000)).toBe(false);
    m.reproducir(secuenciaPorId("celebrar")!, 30000);
    expect(m.cuadro(30450).cara.cabeza.dy).toBe(-2); // muy-feliz, instantly
    expect(m.cuadro(31150).cara.cabeza.dy).toBe(0);
  });

  it("blinks on the schedule of its random source, as a triangle over 160 ms", () => {
    const m = motor(); // first blink at 2500 + 0.5 × 4000 = 4500
    const filas: [number, number][] = [
      [4499, 0],
      [4500, 0],
      [4540, 0.5],
      [4580, 1],
      [4620, 0.5],
      [4660, 0],
      [9159, 0], // next one 4500 ms after the end
      [9160, 0],
      [9240, 1],
    ];
    for (const [t, cantidad] of filas) expect([t, m.cuadro(t).parpadeo]).toEqual([t, cantidad]);
    m.parpadear(10000);
    expect(m.enMovimiento(10050)).toBe(true);
    expect(m.cuadro(10080).parpadeo).toBe(1);
  });

  it("turns the gaze over 220 ms, holds a target, and hands it back to the face when released", () => {
    const m = motor();
    m.mirar([1, 0], 0);
    expect(m.cuadro(110).cara.mirada).toEqual([0.5, 0]);
    expect(m.enMovimiento(110)).toBe(true);
    expect(m.cuadro(220).cara.mirada).toEqual([1, 0]);
    expect(m.cuadro(3000).cara.mirada).toEqual([1, 0]);
    m.mirar(null, 3000);
    expect(m.cuadro(3110).cara.mirada).toEqual([0.5, 0]);
    expect(m.cuadro(3220).cara.mirada).toEqual([0, 0]);
    expect(m.enMovimiento(3300)).toBe(false);
  });

  it("breathes as a sine of period 4200 ms and amplitude 1.6", () => {
    const m = motor();
    expect(m.cuadro(1050).respiracion).toBeCloseTo(1.6, 10);
    expect(m.cuadro(3150).respiracion).toBeCloseTo(-1.6, 10);
  });

  it("needs frames while moving or following, and rests with reduced motion", () => {
    const quieto = motor("normal", { reducido: true });
    expect(quieto.necesitaCuadros(0)).toBe(false);
    quieto.reproducir(secuenciaPorId("celebrar")!, 0);
    expect(quieto.necesitaCuadros(10)).toBe(true);
    quieto.cuadro(2000);
    expect(quieto.necesitaCuadros(2000)).toBe(false);
    expect(motor().necesitaCuadros(0)).toBe(true);
  });
});

describe("frame pacing", () => {
  it.each([
    [true, 1000 / 60],
    [false, 50],
  ])("moving=%s takes frames %f ms apart", (rapido, intervalo) => {
    expect(intervaloDeCuadro(rapido)).toBeCloseTo(intervalo, 6);
  });

  it.each([
    [1000, 985, 1000 / 60, false],
    [1000, 984.3, 1000 / 60, true], // the interval less 1 ms
    [1000, 951, 50, true],
    [1000, 951.5, 50, false],
    [0, -Infinity, 50, true],
  ])("at %f with the last frame at %f and interval %f a frame is due: %s", (ahora, ultimo, intervalo, toca) => {
    expect(tocaCuadro(ahora, ultimo, intervalo)).toBe(toca);
  });

  // Breathing rising 0.01 per ms from 0 at time 0.
  const rampa = (t: number) => t / 100;
  it.each([
    ["the first grid step where breathing has moved a step", 0, Infinity, 0, 1.2, 150],
    ["a step already reached at the next grid step", 0, Infinity, 0, 0.3, 50],
    ["the drawn value counts, not the value now", 100, Infinity, 0, 1.6, 100],
    ["another change comes first", 0, 120, 0, 5, 120],
    ["a change due now waits one step", 500, 400, 5, 100, 50],
    ["a change sooner than a step waits one step", 0, 20, 0, 100, 50],
    ["breathing that never moves a step waits a period", 0, Infinity, 0, 1e9, 4200],
  ])("%s", (_, ahora, hasta, dibujada, paso, espera) => {
    expect(esperaEnReposo(ahora, hasta, dibujada, paso, rampa, 4200)).toBe(espera);
  });

  it("a resting face's next change is its blink or the end of its sequence's step", () => {
    const m = motor();
    const parpadeo = m.proximoCambio(0);
    expect(parpadeo).toBeGreaterThan(0);
    expect(parpadeo).toBeLessThan(Infinity);
    expect(m.proximoCambio(parpadeo + 1)).toBe(parpadeo + 1);
    expect(new MotorDeCara(caraDeExpresion("normal"), 0, { reducido: true }).proximoCambio(10)).toBe(Infinity);
  });
});

describe("drawing", () => {
  it("hides an eye whose two lids add up to 1 and clips none when both are open", () => {
    const ojo = caraDeExpresion("normal").ojoIzquierdo;
    expect(recorteDeParpados({ ...ojo, parpadoSup: 0.6, parpadoInf: 0.4 }, [90, 116])).toBe("vacio");
    expect(recorteDeParpados(ojo, [90, 116])).toBeNull();
    expect(recorteDeParpados({ ...ojo, parpadoSup: 0.5 }, [90, 116])).toMatch(/^M.*Z$/);
  });

  it.each([
    [-0.001, "0"],
    [-0, "0"],
    [1.005, "1"],
    [12.3456, "12.35"],
    [-3.14159, "-3.14"],
  ])("writes %f as %s in path text", (x, texto) => {
    expect(num(x)).toBe(texto);
  });
});
