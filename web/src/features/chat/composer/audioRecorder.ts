// Voice notes: the microphone recorded in the first format the web view supports.

const FORMATOS: [string, string][] = [
  ["audio/webm;codecs=opus", "webm"],
  ["audio/webm", "webm"],
  ["audio/mp4", "m4a"],
  ["audio/aac", "m4a"],
  ["audio/ogg;codecs=opus", "ogg"],
  ["audio/ogg", "ogg"],
];

export const FACTORES_BARRAS = [0.5, 0.85, 1.2, 0.7, 1.1, 0.6];
export const alturaBarra = (nivel: number, factor: number) => Math.round(Math.min(1, Math.max(0.2, nivel * factor * 1.6)) * 20) + 4;

export function puedeGrabar(): boolean {
  return typeof navigator !== "undefined" && !!navigator.mediaDevices?.getUserMedia && typeof MediaRecorder !== "undefined";
}

export function extensionDeAudio(tipo: string): string {
  if (tipo.includes("mp4")) return "m4a";
  if (tipo.includes("ogg")) return "ogg";
  return "webm";
}

export function nombreDeNotaDeVoz(tipo: string, ahora = new Date()): string {
  const dos = (n: number) => String(n).padStart(2, "0");
  return `Audio-${dos(ahora.getHours())}-${dos(ahora.getMinutes())}-${dos(ahora.getSeconds())}.${extensionDeAudio(tipo)}`;
}

export interface Grabacion {
  blob: Blob;
  tipo: string;
  duracionMs: number;
}

export interface Grabador {
  nivel(): number;
  parar(): Promise<Grabacion>;
  descartar(): void;
}

export async function empezarGrabacion(alError: () => void): Promise<Grabador> {
  const flujo = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  });
  try {
    return grabarDe(flujo, alError);
  } catch (e) {
    // The microphone is open by now: a recorder that cannot start must not leave it so.
    flujo.getTracks().forEach((t) => t.stop());
    throw e;
  }
}

function grabarDe(flujo: MediaStream, alError: () => void): Grabador {
  const formato = FORMATOS.find(([t]) => MediaRecorder.isTypeSupported?.(t));
  const grabador = formato ? new MediaRecorder(flujo, { mimeType: formato[0] }) : new MediaRecorder(flujo);
  const trozos: Blob[] = [];
  grabador.ondataavailable = (e) => e.data.size && trozos.push(e.data);
  grabador.onerror = () => {
    cerrar();
    alError();
  };
  let contexto: AudioContext | null = null;
  let analizador: AnalyserNode | null = null;
  try {
    contexto = new AudioContext();
    analizador = contexto.createAnalyser();
    analizador.fftSize = 128;
    analizador.smoothingTimeConstant = 0.5;
    contexto.createMediaStreamSource(flujo).connect(analizador);
  } catch {
    analizador = null;
  }
  const datos = new Uint8Array(analizador?.frequencyBinCount ?? 0);
  const inicio = performance.now();
  const cerrar = () => {
    flujo.getTracks().forEach((t) => t.stop());
    void contexto?.close().catch(() => {});
  };
  try {
    grabador.start(250);
  } catch (e) {
    void contexto?.close().catch(() => {});
    throw e;
  }
  return {
    nivel() {
      if (!analizador || !datos.length) return 0;
      analizador.getByteFrequencyData(datos);
      const media = datos.reduce((a, b) => a + b, 0) / datos.length;
      return Math.min(1, Math.max(0, media / 128));
    },
    parar() {
      return new Promise((ok) => {
        grabador.onstop = () => {
          cerrar();
          const tipo = grabador.mimeType || "audio/webm";
          ok({ blob: new Blob(trozos, { type: tipo }), tipo, duracionMs: performance.now() - inicio });
        };
        if (grabador.state === "inactive") grabador.onstop(new Event("stop"));
        else grabador.stop();
      });
    },
    descartar() {
      grabador.onstop = null;
      if (grabador.state !== "inactive") grabador.stop();
      cerrar();
    },
  };
}
