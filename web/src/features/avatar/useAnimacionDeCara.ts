import { useCallback, useEffect, useRef, useState } from "react";
import type { Cara, Mirada, SecuenciaCompilada } from "./face";
import { MotorDeCara, type Cuadro } from "./faceEngine";
import { PERIODO_RESPIRACION } from "./face";
import {
  esperaEnReposo,
  esperaPasoDeParpadeo,
  INTERVALO_RAPIDO,
  intervaloDeCuadro,
  relojDelSistema,
  tocaCuadro,
  type Reloj,
} from "./pacing";
import { useEnReposo } from "../../platform/idle";

export function usePrefiereMenosMovimiento(): boolean {
  // One query per face for its whole life: a face renders at every frame it animates, and a
  // new query each time also moved the change listener to it each time.
  const [consulta] = useState(() =>
    typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null,
  );
  const [reducir, setReducir] = useState(() => Boolean(consulta?.matches));
  useEffect(() => {
    if (!consulta) return;
    const alCambiar = () => setReducir(consulta.matches);
    consulta.addEventListener?.("change", alCambiar);
    return () => consulta.removeEventListener?.("change", alCambiar);
  }, [consulta]);
  return reducir;
}

export interface OpcionesAnimacion {
  quieto?: boolean;
  mirada?: Mirada | null;
  secuencia?: SecuenciaCompilada | null;
  /** Changes when the same sequence must play again. */
  vez?: number;
  voz?: (() => number) | null;
  reloj?: Reloj;
  /**
   * Breathing alone changes the picture by less than this, in drawing units, and such a frame
   * is not drawn: a face that only breathes then repaints a few times a second instead of
   * twenty, which a software-painted page feels as idle CPU.
   */
  pasoRespiracion?: number;
  /**
   * Keeps breathing and blinking while the window is at rest (unfocused): the floating
   * avatar's window is looked at while another window has the focus.
   */
  vivaEnReposo?: boolean;
  /** The shortest time between two frames while moving (60 a second unless told). */
  intervaloRapido?: number;
}

/** Same plain value (numbers, texts, arrays and objects of them), compared without copying. */
function igual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if (!igual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  return true;
}

/** Whether `nuevo` differs from the frame on screen only by a breathing step smaller than `paso`. */
export function soloRespiraMenosDe(dibujado: Cuadro, nuevo: Cuadro, paso: number): boolean {
  return (
    Math.abs(nuevo.respiracion - dibujado.respiracion) < paso &&
    nuevo.parpadeo === dibujado.parpadeo &&
    nuevo.voz === dibujado.voz &&
    igual(nuevo.cara, dibujado.cara)
  );
}

/** Runs one face's engine and paces its frames; answers the frame and a blink-now. */
export function useAnimacionDeCara(cara: Cara, o: OpcionesAnimacion = {}): { cuadro: Cuadro; parpadear: () => void } {
  const reloj = o.reloj ?? relojDelSistema;
  const pasoRespiracion = o.pasoRespiracion ?? 0;
  const intervaloRapido = o.intervaloRapido ?? INTERVALO_RAPIDO;
  // In a window at rest only what changes the face (a transition, a sequence that ends, speech)
  // takes frames; breathing, blinks and the rounds of a repeating sequence (thinking, searching,
  // for as long as a run lasts) wait for the focus, as the page's CSS animations do.
  const enReposo = useEnReposo() && !o.vivaEnReposo;
  // Called on every render: `quieto` changes as a run starts and ends, and a hook skipped by
  // the short circuit would shift every hook after it onto another one's state.
  const prefiereMenos = usePrefiereMenosMovimiento();
  const reducido = Boolean(o.quieto) || prefiereMenos;
  const motorRef = useRef<{ motor: MotorDeCara; reducido: boolean } | null>(null);
  if (!motorRef.current || motorRef.current.reducido !== reducido) {
    // One engine per face; a change of the motion setting starts it again from the face.
    motorRef.current = { motor: new MotorDeCara(cara, reloj.ahora(), { reducido }), reducido };
  }
  const motor = motorRef.current.motor;
  const hablando = Boolean(o.voz) && !reducido;
  const vozRef = useRef(o.voz);
  vozRef.current = o.voz;
  const nivel = () => (hablando && vozRef.current ? vozRef.current() : 0);

  const [cuadro, setCuadro] = useState<Cuadro>(() => motor.cuadro(reloj.ahora()));
  const [despertar, setDespertar] = useState(0);
  const reanudar = useCallback(() => setDespertar((n) => n + 1), []);

  const secuencia = o.secuencia ?? null;
  useEffect(() => {
    if (secuencia) motor.reproducir(secuencia, reloj.ahora());
    else motor.irACara(cara, reloj.ahora());
    reanudar();
    // `vez` replays the same sequence for a new reaction.
  }, [motor, cara, secuencia, o.vez, reloj, reanudar]);

  const mx = o.mirada ? o.mirada[0] : null;
  const my = o.mirada ? o.mirada[1] : null;
  useEffect(() => {
    motor.mirar(mx === null || my === null ? null : [mx, my], reloj.ahora());
    reanudar();
  }, [motor, mx, my, reloj, reanudar]);

  useEffect(() => {
    const alCambiarVisibilidad = () => {
      if (!document.hidden) reanudar();
    };
    document.addEventListener("visibilitychange", alCambiarVisibilidad);
    return () => document.removeEventListener("visibilitychange", alCambiarVisibilidad);
  }, [reanudar]);

  useEffect(() => {
    let ultimo = -Infinity;
    let dibujado: Cuadro | null = null;
    let raf: number | null = null;
    let temporizador: ReturnType<typeof setTimeout> | null = null;
    let vivo = true;
    const tomar = (t: number, ultimoCuadro = false) => {
      ultimo = t;
      const nuevo = motor.cuadro(t, nivel());
      if (!ultimoCuadro && dibujado && pasoRespiracion > 0 && soloRespiraMenosDe(dibujado, nuevo, pasoRespiracion)) return;
      dibujado = nuevo;
      setCuadro(nuevo);
    };
    // At rest with frame skipping on, sleep until breathing or a blink would change the
    // picture instead of waking at every step of the slow grid only to skip the frame.
    const espera = (t: number) =>
      pasoRespiracion > 0 && dibujado
        ? esperaEnReposo(t, motor.proximoCambio(t), dibujado.respiracion, pasoRespiracion, (x) => motor.respiracionEn(x), PERIODO_RESPIRACION)
        : intervaloDeCuadro(false);
    const paso = () => {
      raf = null;
      temporizador = null;
      if (!vivo) return;
      const t = reloj.ahora();
      const rapido = hablando || motor.enMovimiento(t);
      const soloAmbiente = enReposo && !motor.enMovimiento(t) && (motor.siguiendo === null || motor.repitiendo);
      if (document.hidden || (!hablando && (soloAmbiente || !motor.necesitaCuadros(t)))) {
        tomar(t, true); // one last frame, then rest until something changes
        return;
      }
      const intervalo = intervaloDeCuadro(rapido, intervaloRapido);
      // A blink that has just ended opens the eyes at once rather than a slow step later.
      const parpadeoTerminado = dibujado !== null && dibujado.parpadeo > 0 && !motor.enMovimiento(t);
      if (tocaCuadro(t, ultimo, intervalo) || parpadeoTerminado) tomar(t);
      if (rapido || motor.enMovimiento(t)) {
        // A page whose faces move at a slower rate than the display's is painted in software;
        // there a blink alone takes only its own steps.
        const parpadeo = intervaloRapido > INTERVALO_RAPIDO + 1 && !hablando ? motor.parpadeoSolo(t) : null;
        // Frames further apart than the display's come on a timer, rather than waking the
        // page at every display frame only to skip it.
        if (parpadeo !== null) temporizador = setTimeout(paso, esperaPasoDeParpadeo(reloj.ahora(), parpadeo));
        else if (intervalo > INTERVALO_RAPIDO + 1) temporizador = setTimeout(paso, Math.max(0, ultimo + intervalo - 1 - reloj.ahora()));
        else raf = requestAnimationFrame(paso);
      } else temporizador = setTimeout(paso, espera(t));
    };
    paso();
    return () => {
      vivo = false;
      if (raf !== null) cancelAnimationFrame(raf);
      if (temporizador !== null) clearTimeout(temporizador);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [motor, despertar, hablando, reloj, pasoRespiracion, enReposo, intervaloRapido]);

  const parpadear = useCallback(() => {
    motor.parpadear(reloj.ahora());
    reanudar();
  }, [motor, reloj, reanudar]);

  return { cuadro, parpadear };
}
