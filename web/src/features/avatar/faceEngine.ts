// The face's animation engine: eased face transitions, gaze, blinking, breathing and
// sequences. It holds no timer of its own: every operation takes the time, so a caller
// (or a test) decides the clock.
import {
  AMPLITUD_RESPIRACION,
  DURACION_PARPADEO,
  PARPADEO_AZAR,
  PARPADEO_BASE,
  PERIODO_RESPIRACION,
  TRANSICION_MIRADA,
  TRANSICION_POR_DEFECTO,
  interpolarCara,
  mezclarMirada,
  suavizar,
  type Cara,
  type Mirada,
  type SecuenciaCompilada,
} from "./face";

export interface OpcionesMotor {
  /** Reduced motion: instant changes, no blinking or breathing, repeating sequences hold their first step. */
  reducido?: boolean;
  /** A source of numbers in [0, 1) for the blink schedule. */
  aleatorio?: () => number;
}

export interface Cuadro {
  cara: Cara;
  /** 0 (open) to 1 (closed) at mid-blink. */
  parpadeo: number;
  /** Vertical offset in drawing units. */
  respiracion: number;
  /** Speech level 0 to 1: scales the eyes and brightens the light. */
  voz: number;
}

interface Transicion {
  desde: Cara;
  hasta: Cara;
  inicio: number;
  duracion: number;
}

interface MiradaEnMovimiento {
  desde: Mirada;
  objetivo: Mirada | null;
  inicio: number;
  duracion: number;
}

export class MotorDeCara {
  private transicion: Transicion;
  private secuencia: SecuenciaCompilada | null = null;
  private paso = 0;
  private inicioPaso = 0;
  private mirada: MiradaEnMovimiento | null = null;
  private parpadeoDesde: number | null = null;
  private proximoParpadeo: number;
  private readonly reducido: boolean;
  private readonly aleatorio: () => number;

  constructor(cara: Cara, ahora: number, opciones: OpcionesMotor = {}) {
    this.reducido = Boolean(opciones.reducido);
    this.aleatorio = opciones.aleatorio ?? Math.random;
    this.transicion = { desde: cara, hasta: cara, inicio: ahora, duracion: 0 };
    this.proximoParpadeo = this.programarParpadeo(ahora);
  }

  get conMovimientoReducido() {
    return this.reducido;
  }

  /** Stops any sequence and moves to `cara` over `duracion` ms. */
  irACara(cara: Cara, ahora: number, duracion = TRANSICION_POR_DEFECTO) {
    this.secuencia = null;
    this.transicionarA(cara, ahora, duracion);
  }

  /** Plays a sequence from its first step. */
  reproducir(secuencia: SecuenciaCompilada, ahora: number) {
    if (secuencia.pasos.length === 0) return;
    const primero = secuencia.pasos[0];
    this.transicionarA(primero.cara, ahora, primero.transicion);
    this.paso = 0;
    this.inicioPaso = ahora;
    // With reduced motion a repeating sequence would never rest: only its first step shows.
    this.secuencia = this.reducido && secuencia.repite ? null : secuencia;
  }

  /** Turns the eyes to `objetivo`, or hands the gaze back to the face when null. */
  mirar(objetivo: Mirada | null, ahora: number) {
    const desde = this.miradaEn(ahora);
    this.mirada = {
      desde,
      objetivo: objetivo ? [objetivo[0], objetivo[1]] : null,
      inicio: ahora,
      duracion: this.reducido ? 0 : TRANSICION_MIRADA,
    };
  }

  /** Starts a blink now (never with reduced motion). */
  parpadear(ahora: number) {
    if (this.reducido) return;
    this.parpadeoDesde = ahora;
  }

  /** The frame at time t; advances the sequence and the blinking. */
  cuadro(t: number, voz = 0): Cuadro {
    this.seguirSecuencia(t);
    const parpadeo = this.avanzarParpadeo(t);
    const base = this.caraEn(t);
    const cara = this.mirada ? { ...base, mirada: this.miradaEn(t) } : base;
    return {
      cara,
      parpadeo,
      respiracion: this.respiracionEn(t),
      voz: Math.min(1, Math.max(0, voz)),
    };
  }

  /** A face or gaze transition is in progress, or a blink is under way. */
  enMovimiento(t: number): boolean {
    return this.enTransicion(t) || this.parpadeoEnCurso(t) !== null;
  }

  /** When a blink is the only thing under way at time t, the time it began; otherwise null. */
  parpadeoSolo(t: number): number | null {
    return this.enTransicion(t) ? null : this.parpadeoEnCurso(t);
  }

  private enTransicion(t: number): boolean {
    const tr = this.transicion;
    if (tr.duracion > 0 && t < tr.inicio + tr.duracion) return true;
    const m = this.mirada;
    return Boolean(m && m.duracion > 0 && t < m.inicio + m.duracion);
  }

  private parpadeoEnCurso(t: number): number | null {
    return this.parpadeoDesde !== null && t < this.parpadeoDesde + DURACION_PARPADEO ? this.parpadeoDesde : null;
  }

  /** The breathing offset at time t. */
  respiracionEn(t: number): number {
    return this.reducido ? 0 : Math.sin((2 * Math.PI * t) / PERIODO_RESPIRACION) * AMPLITUD_RESPIRACION;
  }

  /**
   * While at rest (no movement under way), the earliest time after t at which something other
   * than breathing changes on its own: the next blink, or the end of a sequence's step.
   */
  proximoCambio(t: number): number {
    const s = this.secuencia;
    const finDePaso = s ? this.inicioPaso + s.pasos[this.paso].duracion : Infinity;
    return Math.max(t, Math.min(this.reducido ? Infinity : this.proximoParpadeo, finDePaso));
  }

  necesitaCuadros(t: number): boolean {
    return !this.reducido || this.enMovimiento(t) || this.secuencia !== null;
  }

  /** The sequence being followed, if any (for tests and the pacing). */
  get siguiendo(): string | null {
    return this.secuencia?.id ?? null;
  }

  /** Whether the sequence being followed goes round until something else replaces it. */
  get repitiendo(): boolean {
    return this.secuencia?.repite ?? false;
  }

  // ---- internals ----------------------------------------------------------------

  private transicionarA(cara: Cara, ahora: number, duracion: number) {
    this.transicion = { desde: this.caraEn(ahora), hasta: cara, inicio: ahora, duracion: this.reducido ? 0 : Math.max(0, duracion) };
  }

  private caraEn(t: number): Cara {
    const tr = this.transicion;
    if (tr.duracion <= 0 || t >= tr.inicio + tr.duracion) return tr.hasta;
    return interpolarCara(tr.desde, tr.hasta, suavizar((t - tr.inicio) / tr.duracion));
  }

  private miradaEn(t: number): Mirada {
    const m = this.mirada;
    const propia = this.caraEn(t).mirada;
    if (!m) return propia;
    const destino = m.objetivo ?? propia;
    if (m.duracion <= 0 || t >= m.inicio + m.duracion) {
      if (m.objetivo) return m.objetivo;
      this.mirada = null; // released: the face's own gaze again
      return propia;
    }
    return mezclarMirada(m.desde, destino, suavizar((t - m.inicio) / m.duracion));
  }

  private seguirSecuencia(t: number) {
    const s = this.secuencia;
    if (!s) return;
    const n = s.pasos.length;
    let avanzados = 0;
    while (this.secuencia && t >= this.inicioPaso + s.pasos[this.paso].duracion) {
      if (!s.repite && this.paso === n - 1) {
        this.secuencia = null; // the last face stays
        break;
      }
      const fin = this.inicioPaso + s.pasos[this.paso].duracion;
      this.paso = (this.paso + 1) % n;
      avanzados += 1;
      // A page that slept through a whole round starts again now instead of replaying it.
      const rondaSaltada = avanzados >= n;
      this.inicioPaso = rondaSaltada ? t : fin;
      const siguiente = s.pasos[this.paso];
      this.transicionarA(siguiente.cara, this.inicioPaso, siguiente.transicion);
      if (rondaSaltada) break;
    }
  }

  private programarParpadeo(desde: number) {
    return desde + PARPADEO_BASE + this.aleatorio() * PARPADEO_AZAR;
  }

  private avanzarParpadeo(t: number): number {
    if (this.reducido) return 0;
    if (this.parpadeoDesde === null && t >= this.proximoParpadeo) this.parpadeoDesde = t;
    if (this.parpadeoDesde === null) return 0;
    const p = (t - this.parpadeoDesde) / DURACION_PARPADEO;
    if (p >= 1) {
      this.proximoParpadeo = this.programarParpadeo(this.parpadeoDesde + DURACION_PARPADEO);
      this.parpadeoDesde = null;
      return 0;
    }
    if (p < 0) return 0;
    return p < 0.5 ? 2 * p : 2 * (1 - p);
  }
}
