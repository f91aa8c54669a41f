// Online speech synthesis: one MP3 of the whole text over a secure WebSocket.
import { escaparSsml, speechText } from "./spokenText";

export const RUTA_SERVICIO = "/consumer/speech/synthesize/readaloud/edge/v1";
export const VERSION_GEC = "1-130.0.2849.68";
export const LIMITE_SINTESIS_MS = 15_000;
const SEGUNDOS_1601_A_1970 = 11_644_473_600;

const limpiar = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** Build settings: the service's host and client token; empty, there is no online voice. */
export const servicioVoz = {
  host: limpiar(import.meta.env.VITE_KAV_TTS_HOST),
  token: limpiar(import.meta.env.VITE_KAV_TTS_TOKEN),
  /** The WebSocket constructor (tests hand in their own). */
  WebSocket: (typeof WebSocket !== "undefined" ? WebSocket : undefined) as typeof WebSocket | undefined,
  ahora: () => Date.now(),
};

const esLoopback = (host: string) => /^(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/.test(host);

export async function pruebaDeSolicitud(ahoraMs: number, token: string): Promise<string> {
  const segundos = Math.floor(ahoraMs / 1000) + SEGUNDOS_1601_A_1970;
  const ticks = BigInt(segundos - (segundos % 300)) * 10_000_000n;
  const datos = new TextEncoder().encode(ticks.toString() + token);
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", datos));
  return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("").toUpperCase();
}

function idDeConexion(): string {
  return crypto.randomUUID().replace(/-/g, "");
}

export interface OpcionesSintesis {
  voice?: string;
  rate?: string;
  pitch?: string;
  volume?: string;
}

function mensaje(cabeceras: [string, string][], cuerpo: string): string {
  return cabeceras.map(([k, v]) => `${k}:${v}\r\n`).join("") + "\r\n" + cuerpo;
}

export function mensajeConfiguracion(): string {
  const config = {
    context: {
      synthesis: {
        audio: {
          metadataoptions: { sentenceBoundaryEnabled: "false", wordBoundaryEnabled: "false" },
          outputFormat: "audio-24khz-48kbitrate-mono-mp3",
        },
      },
    },
  };
  return mensaje(
    [
      ["Content-Type", "application/json; charset=utf-8"],
      ["Path", "speech.config"],
    ],
    JSON.stringify(config),
  );
}

export function mensajeSsml(id: string, texto: string, voz: string, rate: string, pitch: string, volume: string): string {
  const ssml =
    `<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='es-ES'>` +
    `<voice name='${voz}'><prosody pitch='${pitch}' rate='${rate}' volume='${volume}'>` +
    `${escaparSsml(texto)}</prosody></voice></speak>`;
  return mensaje(
    [
      ["X-RequestId", id],
      ["Content-Type", "application/ssml+xml"],
      ["Path", "ssml"],
    ],
    ssml,
  );
}

/** The audio piece of one binary message: after a 2-byte big-endian header length h and h bytes. */
export function audioDeMensaje(datos: ArrayBuffer): Uint8Array | null {
  if (datos.byteLength < 2) return null;
  const h = new DataView(datos).getInt16(0, false);
  if (h < 0 || datos.byteLength <= 2 + h) return null;
  return new Uint8Array(datos, 2 + h);
}

/** The MP3 of `texto`; rejects with a short Spanish reason. */
export async function synthesizeSpeech(texto: string, o: OpcionesSintesis = {}): Promise<Blob> {
  const voz = o.voice || "es-ES-AlvaroNeural";
  const rate = o.rate || "+0%";
  const pitch = o.pitch || "+0Hz";
  const volume = o.volume || "+0%";
  const hablado = speechText(texto);
  if (!hablado) throw new Error("Texto vacío para síntesis");
  const { host, token } = servicioVoz;
  const Ctor = servicioVoz.WebSocket;
  if (!host || !token) throw new Error("Servicio de voz no configurado");
  if (!Ctor) throw new Error("WebSocket no disponible");

  const prueba = await pruebaDeSolicitud(servicioVoz.ahora(), token);
  const id = idDeConexion();
  const esquema = esLoopback(host) ? "ws" : "wss";
  const url =
    `${esquema}://${host}${RUTA_SERVICIO}?TrustedClientToken=${encodeURIComponent(token)}` +
    `&Sec-MS-GEC=${prueba}&Sec-MS-GEC-Version=${VERSION_GEC}&ConnectionId=${id}`;

  return new Promise<Blob>((resolver, rechazar) => {
    const piezas: Uint8Array[] = [];
    let terminado = false;
    let ws: WebSocket;
    try {
      ws = new Ctor(url);
    } catch (e) {
      rechazar(e instanceof Error ? e : new Error(String(e)));
      return;
    }
    ws.binaryType = "arraybuffer";
    const acabar = (f: () => void) => {
      if (terminado) return;
      terminado = true;
      clearTimeout(limite);
      try {
        ws.close();
      } catch {
        /* already closed */
      }
      f();
    };
    const entregar = () => resolver(new Blob(piezas as BlobPart[], { type: "audio/mp3" }));
    const limite = setTimeout(() => acabar(() => rechazar(new Error("Timeout al sintetizar voz"))), LIMITE_SINTESIS_MS);
    ws.onopen = () => {
      ws.send(mensajeConfiguracion());
      ws.send(mensajeSsml(id, hablado, voz, rate, pitch, volume));
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (typeof ev.data === "string") {
        if (ev.data.includes("Path:turn.end")) acabar(entregar);
        return;
      }
      if (ev.data instanceof ArrayBuffer) {
        const audio = audioDeMensaje(ev.data);
        if (audio && audio.byteLength > 0) piezas.push(audio.slice());
      }
    };
    // A connection cut after some audio plays what arrived, whichever event comes first.
    ws.onerror = () =>
      acabar(() => (piezas.length > 0 ? entregar() : rechazar(new Error("Error en la conexión de voz"))));
    ws.onclose = () =>
      acabar(() => (piezas.length > 0 ? entregar() : rechazar(new Error("Conexión de voz cerrada"))));
  });
}
