// Read-aloud: one reply at a time, spoken by the online voice or, when that fails, by the
// web view's own speech synthesis. The loudness of the playing audio moves the avatar's
// mouth through `speechLevel`.
import { create } from "zustand";
import { anunciarLectura, fijarFuenteDeVoz, nivelSintetico } from "../avatar";
import { desbloquearSonido } from "../../platform/sonidos";
import { useConfigStore } from "../../platform/stores/config";
import { synthesizeSpeech } from "./synthesis";
import { speechText } from "./spokenText";
import { VOZ_POR_DEFECTO } from "./voices";

export { TTS_VOICES } from "./voices";

export const ID_PRUEBA = "preview";
/** The id of a reading started from a message's context menu. */
export const ID_LECTURA_MENU = "context-menu-speech";
export const PASO_ENVOLVENTE = 0.05;

export interface EstadoTts {
  isPlaying: boolean;
  activeMessageId: string | null;
  loadingMessageId: string | null;
}

export const useTtsStore = create<EstadoTts>(() => ({ isPlaying: false, activeMessageId: null, loadingMessageId: null }));

export interface Envolvente {
  valores: number[];
  paso: number;
}

/** What playback needs from the page; tests replace parts of it. */
export const entornoTts = {
  crearAudio: (url: string): HTMLAudioElement => new Audio(url),
  crearUrl: (b: Blob) => URL.createObjectURL(b),
  liberarUrl: (u: string) => URL.revokeObjectURL(u),
  /** Mono samples of the MP3 at 44.1 kHz, or null where the page cannot decode. */
  decodificar: async (mp3: Blob): Promise<{ muestras: Float32Array; frecuencia: number } | null> => {
    const Ctor =
      typeof OfflineAudioContext !== "undefined"
        ? OfflineAudioContext
        : (window as unknown as { webkitOfflineAudioContext?: typeof OfflineAudioContext }).webkitOfflineAudioContext;
    if (!Ctor) return null;
    const ctx = new Ctor(1, 44100, 44100);
    const buffer = await ctx.decodeAudioData(await mp3.arrayBuffer());
    return { muestras: buffer.getChannelData(0), frecuencia: buffer.sampleRate };
  },
  voz: () => (typeof window !== "undefined" ? window.speechSynthesis : undefined) as SpeechSynthesis | undefined,
  Utterance: (typeof SpeechSynthesisUtterance !== "undefined" ? SpeechSynthesisUtterance : undefined) as
    | typeof SpeechSynthesisUtterance
    | undefined,
};

// One playback at a time: these slots hold the current one.
let audioActual: HTMLAudioElement | null = null;
let urlActual: string | null = null;
let envolventeActual: Envolvente | null = null;
let frase: SpeechSynthesisUtterance | null = null;
// Each speak takes a ticket; a synthesis that returns after a newer speak or a stop is dropped.
let turno = 0;

const reiniciar = () => useTtsStore.setState({ isPlaying: false, activeMessageId: null, loadingMessageId: null });

function liberarUrl() {
  if (urlActual) entornoTts.liberarUrl(urlActual);
  urlActual = null;
}

/** RMS of each window of 0.05 s, scaled so the loudest is 1. */
export function envolventeDeMuestras(muestras: Float32Array, frecuencia: number): Envolvente {
  const ventana = Math.max(1, Math.round(frecuencia * PASO_ENVOLVENTE));
  const valores: number[] = [];
  for (let i = 0; i < muestras.length; i += ventana) {
    let suma = 0;
    const fin = Math.min(muestras.length, i + ventana);
    for (let j = i; j < fin; j++) suma += muestras[j] * muestras[j];
    valores.push(Math.sqrt(suma / (fin - i)));
  }
  const mayor = valores.reduce((a, b) => Math.max(a, b), 0);
  return { valores: mayor > 0 ? valores.map((v) => Math.min(1, v / mayor)) : valores, paso: PASO_ENVOLVENTE };
}

export function stop() {
  turno++;
  if (frase) {
    frase.onend = null;
    frase.onerror = null;
    frase = null;
  }
  if (audioActual) {
    audioActual.onplaying = null;
    audioActual.onended = null;
    audioActual.onerror = null;
    try {
      audioActual.pause();
      audioActual.currentTime = 0;
    } catch {
      /* an element that never loaded */
    }
    audioActual = null;
  }
  envolventeActual = null;
  liberarUrl();
  try {
    entornoTts.voz()?.cancel();
  } catch {
    /* no speech facility */
  }
  reiniciar();
}

const ESPANOLAS = ["es-es", "es-mx", "es-us", "es-co", "es-ar"];

/**
 * The web view's voice for a reply: a Spanish one by region (Spain, Mexico, the United States,
 * Colombia, Argentina), else any Spanish one, else the web view's default voice, else the first.
 */
export function elegirVoz(voces: SpeechSynthesisVoice[]): SpeechSynthesisVoice | null {
  const lengua = (v: SpeechSynthesisVoice) => (v.lang || "").replace(/_/g, "-").toLowerCase();
  for (const p of ESPANOLAS) {
    const v = voces.find((x) => lengua(x) === p);
    if (v) return v;
  }
  const espanola = voces.find((x) => {
    const l = lengua(x);
    return l.startsWith("es") || l.startsWith("spa") || l.includes("-es");
  });
  return espanola ?? voces.find((v) => v.default) ?? voces[0] ?? null;
}

async function vocesDisponibles(voz: SpeechSynthesis): Promise<SpeechSynthesisVoice[]> {
  const ya = voz.getVoices();
  if (ya.length > 0) return ya;
  await new Promise<void>((listo) => {
    const t = setTimeout(listo, 400);
    voz.addEventListener?.(
      "voiceschanged",
      () => {
        clearTimeout(t);
        listo();
      },
      { once: true },
    );
  });
  return voz.getVoices();
}

/** The web view's own speech; `listo` at the end, `fallo` when it cannot speak. */
export async function speakWithWebView(texto: string, listo: () => void, fallo: () => void) {
  const voz = entornoTts.voz();
  const Utterance = entornoTts.Utterance;
  if (!voz || !Utterance) {
    fallo();
    return;
  }
  voz.cancel();
  if (voz.paused) voz.resume();
  const hablado = speechText(texto);
  if (!hablado) {
    listo();
    return;
  }
  const mio = turno;
  const voces = await vocesDisponibles(voz);
  if (mio !== turno) return;
  const u = new Utterance(hablado);
  const elegida = elegirVoz(voces);
  if (elegida) {
    u.voice = elegida;
    u.lang = elegida.lang;
  } else {
    u.lang = "es-ES";
  }
  u.rate = 1;
  u.onend = () => {
    if (frase === u) frase = null;
    listo();
  };
  u.onerror = (e) => {
    console.warn("[TTS] WebSpeech utterance error:", (e as SpeechSynthesisErrorEvent).error ?? e);
    if (frase === u) frase = null;
    fallo();
  };
  frase = u;
  voz.speak(u);
  if (voz.paused) voz.resume();
}

function respaldo(texto: string, id: string, motivo: unknown) {
  console.warn("[TTS] Edge TTS fallback to Web Speech API:", motivo);
  liberarUrl();
  useTtsStore.setState({ isPlaying: true, activeMessageId: id, loadingMessageId: null });
  const mio = turno;
  const fin = () => {
    if (mio === turno) reiniciar();
  };
  void speakWithWebView(texto, fin, fin);
}

export async function speak(texto: string, messageId?: string, opciones?: { voice?: string; rate?: string }) {
  stop();
  void desbloquearSonido();
  const tts = useConfigStore.getState().config.tts;
  const voice = opciones?.voice || tts?.voice || VOZ_POR_DEFECTO;
  const rate = opciones?.rate || tts?.rate || "+0%";
  const id = messageId ?? ID_PRUEBA;
  useTtsStore.setState({ loadingMessageId: id, activeMessageId: null, isPlaying: false });
  const mio = turno;

  let mp3: Blob;
  try {
    mp3 = await synthesizeSpeech(texto, { voice, rate, pitch: "+0Hz", volume: "+0%" });
    if (mp3.size === 0) throw new Error("Audio vacío");
  } catch (e) {
    if (mio !== turno) return;
    respaldo(texto, id, e);
    return;
  }
  if (mio !== turno) return;

  liberarUrl();
  const url = entornoTts.crearUrl(mp3);
  urlActual = url;
  const audio = entornoTts.crearAudio(url);
  audioActual = audio;
  void entornoTts
    .decodificar(mp3)
    .then((r) => {
      if (r && mio === turno) envolventeActual = envolventeDeMuestras(r.muestras, r.frecuencia);
    })
    .catch(() => {
      /* the mouth then moves with the synthetic level */
    });
  audio.onplaying = () => {
    if (mio === turno) useTtsStore.setState({ isPlaying: true, activeMessageId: id, loadingMessageId: null });
  };
  audio.onended = () => {
    if (mio !== turno) return;
    audioActual = null;
    envolventeActual = null;
    liberarUrl();
    reiniciar();
  };
  audio.onerror = () => {
    if (mio !== turno) return;
    audioActual = null;
    envolventeActual = null;
    liberarUrl();
    useTtsStore.setState({ isPlaying: true, activeMessageId: id, loadingMessageId: null });
    const fin = () => {
      if (mio === turno) reiniciar();
    };
    void speakWithWebView(texto, fin, fin);
  };
  try {
    await audio.play();
  } catch (e) {
    if (mio !== turno) return;
    audio.onerror = null;
    audioActual = null;
    envolventeActual = null;
    respaldo(texto, id, e);
  }
}

export function toggle(texto: string, messageId: string) {
  const s = useTtsStore.getState();
  if (s.activeMessageId === messageId || s.loadingMessageId === messageId) {
    stop();
    return;
  }
  void speak(texto, messageId);
}

/** The avatar's mouth, 0 to 1, at `ahora` milliseconds. */
export function speechLevel(ahora: number): number {
  if (!useTtsStore.getState().isPlaying) return 0;
  if (audioActual && envolventeActual) {
    const i = Math.floor(audioActual.currentTime / envolventeActual.paso);
    return envolventeActual.valores[i] ?? 0;
  }
  return nivelSintetico(ahora);
}

/** True while read-aloud plays: any reading, or the one of this message id. */
export function useHablando(messageId?: string): boolean {
  return useTtsStore((s) => s.isPlaying && (messageId === undefined || s.activeMessageId === messageId));
}

// The face on this window's screens moves its mouth with whatever this window reads aloud, and
// the floating avatar's window hears when it starts and stops.
fijarFuenteDeVoz(() => speechLevel(performance.now()));
useTtsStore.subscribe((s, antes) => {
  if (s.isPlaying !== antes.isPlaying) anunciarLectura(s.isPlaying);
});
