// Short interface sounds, synthesised with Web Audio. Nothing here may ever fail a screen.
import { trasElArranque } from "./firstScreen";

export type Cue =
  | "send" | "receive" | "select" | "complete" | "success" | "check" | "achievement" | "error"
  | "warning" | "info" | "delete" | "cancel" | "copy" | "toggle-on" | "toggle-off" | "open";

type Nota = [frecuencia: number, inicio: number, duracion: number, forma?: OscillatorType];

// The "minimal" pack: soft sine and triangle blips, all well under a second.
const PACK_MINIMAL: Record<Cue, Nota[]> = {
  send: [[660, 0, 0.07], [990, 0.05, 0.09]],
  receive: [[880, 0, 0.07], [660, 0.06, 0.1]],
  select: [[1200, 0, 0.04]],
  complete: [[523, 0, 0.09], [659, 0.08, 0.09], [784, 0.16, 0.16]],
  success: [[587, 0, 0.09], [880, 0.08, 0.18]],
  check: [[990, 0, 0.05], [1320, 0.04, 0.08]],
  achievement: [[523, 0, 0.08], [659, 0.07, 0.08], [784, 0.14, 0.08], [1047, 0.21, 0.22]],
  error: [[220, 0, 0.14, "triangle"], [165, 0.12, 0.22, "triangle"]],
  warning: [[440, 0, 0.1, "triangle"], [440, 0.16, 0.1, "triangle"]],
  info: [[740, 0, 0.1]],
  delete: [[400, 0, 0.06, "triangle"], [260, 0.05, 0.12, "triangle"]],
  cancel: [[520, 0, 0.06], [390, 0.05, 0.09]],
  copy: [[1400, 0, 0.03], [1700, 0.03, 0.04]],
  "toggle-on": [[800, 0, 0.05], [1100, 0.04, 0.05]],
  "toggle-off": [[1100, 0, 0.05], [800, 0.04, 0.05]],
  open: [[600, 0, 0.06], [900, 0.05, 0.1]],
};

const VOLUMEN_MAESTRO = 0.35;

// A running audio context keeps the audio output busy even in silence (a few percent of a core
// in the web process): it sleeps once the last cue has played and wakes for the next one.
export const REPOSO_TRAS_SONIDO_MS = 500;

class Sintetizador {
  private ctx: AudioContext | null = null;
  private salida: GainNode | null = null;
  private dormir: ReturnType<typeof setTimeout> | null = null;
  private enEspera: Cue[] = [];

  constructor(private pack: Record<Cue, Nota[]>, private volumen: number) {}

  private contexto(): AudioContext {
    if (!this.ctx) {
      const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!Ctor) throw new Error("Web Audio no disponible");
      this.ctx = new Ctor();
      this.salida = this.ctx.createGain();
      this.salida.gain.value = this.volumen;
      this.salida.connect(this.ctx.destination);
    }
    return this.ctx;
  }

  async desbloquear(): Promise<boolean> {
    const ctx = this.contexto();
    if (ctx.state === "suspended") await ctx.resume();
    const corriendo = ctx.state === "running";
    this.dormirTras(0);
    return corriendo;
  }

  private dormirTras(segundos: number) {
    if (this.dormir !== null) clearTimeout(this.dormir);
    this.dormir = setTimeout(() => {
      this.dormir = null;
      if (this.ctx?.state === "running") this.ctx.suspend().catch(() => {});
    }, segundos * 1000 + REPOSO_TRAS_SONIDO_MS);
  }

  tocar(cue: Cue) {
    if (this.ctx) {
      this.sonar(cue);
      return;
    }
    // Setting up the audio output (the context and its first notes' wave tables) holds the
    // page's thread for some 50 ms, far more in a new home folder: a first cue asked for while
    // the start is still drawing waits for it to be on screen.
    if (!this.enEspera.includes(cue)) this.enEspera.push(cue);
    if (this.enEspera.length > 1) return;
    trasElArranque(() => {
      for (const c of this.enEspera.splice(0)) {
        try {
          this.sonar(c);
        } catch (e) {
          console.debug("[sound] Failed to play cue:", c, e);
        }
      }
    });
  }

  private sonar(cue: Cue) {
    const ctx = this.contexto();
    // Notes are timed on the context's clock, which stands still while it sleeps: they play
    // as written once it has woken.
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const t0 = ctx.currentTime;
    let fin = 0;
    for (const [f, inicio, dur, forma] of this.pack[cue]) {
      fin = Math.max(fin, inicio + dur + 0.02);
      const osc = ctx.createOscillator();
      const env = ctx.createGain();
      osc.type = forma ?? "sine";
      osc.frequency.value = f;
      env.gain.setValueAtTime(0.0001, t0 + inicio);
      env.gain.exponentialRampToValueAtTime(0.5, t0 + inicio + 0.01);
      env.gain.exponentialRampToValueAtTime(0.0001, t0 + inicio + dur);
      osc.connect(env).connect(this.salida!);
      osc.start(t0 + inicio);
      osc.stop(t0 + inicio + dur + 0.02);
    }
    this.dormirTras(fin);
  }
}

let sintetizador: Sintetizador | null = null;
const obtener = () => (sintetizador ??= new Sintetizador(PACK_MINIMAL, VOLUMEN_MAESTRO));

let desbloqueado = false;

export async function desbloquearSonido(): Promise<void> {
  if (desbloqueado) return;
  try {
    desbloqueado = await obtener().desbloquear();
  } catch {
    /* no audio output here: the interface stays silent */
  }
}

export function tocar(cue: Cue) {
  try {
    obtener().tocar(cue);
  } catch (e) {
    console.debug("[sound] Failed to play cue:", cue, e);
  }
}

export const sonidos = {
  send: () => tocar("send"),
  receive: () => tocar("receive"),
  select: () => tocar("select"),
  click: () => tocar("select"),
  turnoTerminado: () => tocar("complete"),
  success: () => tocar("success"),
  confirmar: () => tocar("check"),
  celebrate: () => tocar("achievement"),
  error: () => tocar("error"),
  delete: () => tocar("delete"),
  cancel: () => tocar("cancel"),
  copy: () => tocar("copy"),
  toggle: (on: boolean) => tocar(on ? "toggle-on" : "toggle-off"),
  open: () => tocar("open"),
  close: () => tocar("cancel"),
};

/** Browsers allow audio only after a gesture: unlock on the first press of any kind. */
export function instalarDesbloqueoDeSonido() {
  const alPrimerGesto = () => {
    window.removeEventListener("pointerdown", alPrimerGesto);
    window.removeEventListener("keydown", alPrimerGesto);
    void desbloquearSonido();
  };
  window.addEventListener("pointerdown", alPrimerGesto, { passive: true, once: true });
  window.addEventListener("keydown", alPrimerGesto, { passive: true, once: true });
}
