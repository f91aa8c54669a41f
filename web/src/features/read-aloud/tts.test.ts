// Read-aloud against the test's own voice server on loopback (a real WebSocket server),
// with the page's audio element and speech synthesis played by small fakes.
import { createHash, webcrypto } from "node:crypto";
import type { AddressInfo } from "node:net";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocketServer, type WebSocket as WsSocket } from "ws";
import { entornoTts, envolventeDeMuestras, speak, speechLevel, stop, toggle, useTtsStore } from "./tts";

const avisos = vi.hoisted(() => [] as unknown[]);
vi.mock("../../ui/toast/ToastProvider", () => ({ avisar: (t: unknown) => avisos.push(t) }));
import { RUTA_SERVICIO, servicioVoz, synthesizeSpeech } from "./synthesis";
import { escaparSsml, speechText } from "./spokenText";
import { TTS_VOICES } from "./voices";

const TOKEN = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";

/** How the fake service answers one connection. */
type Guion = (ws: WsSocket, mensajes: string[]) => void;

interface Conexion {
  url: URL;
  mensajes: string[];
  cerrada: boolean;
}

let servidor: WebSocketServer;
let guion: Guion = () => {};
let conexiones: Conexion[] = [];

function audioBinario(bytes: number[], cabecera = "Path:audio\r\n"): Buffer {
  const h = Buffer.from(cabecera, "utf8");
  const largo = Buffer.alloc(2);
  largo.writeInt16BE(h.length, 0);
  return Buffer.concat([largo, h, Buffer.from(bytes)]);
}

beforeAll(async () => {
  if (!globalThis.crypto?.subtle) vi.stubGlobal("crypto", webcrypto);
  servidor = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise<void>((ok) => servidor.on("listening", () => ok()));
  servidor.on("connection", (ws, req) => {
    const c: Conexion = { url: new URL(req.url ?? "/", "ws://127.0.0.1"), mensajes: [], cerrada: false };
    conexiones.push(c);
    ws.on("close", () => (c.cerrada = true));
    ws.on("message", (data, binario) => {
      if (binario) return;
      c.mensajes.push(data.toString());
      if (c.mensajes.length === 2) guion(ws, c.mensajes);
    });
  });
  return () => new Promise<void>((ok) => servidor.close(() => ok()));
});

/** The page's audio element: plays at once, its position set by the test. */
class AudioFalso {
  static ultimo: AudioFalso | null = null;
  currentTime = 0;
  onplaying: (() => void) | null = null;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  pausado = false;
  constructor(public src: string) {
    AudioFalso.ultimo = this;
  }
  play() {
    queueMicrotask(() => this.onplaying?.());
    return Promise.resolve();
  }
  pause() {
    this.pausado = true;
  }
}

/** The web view's speech synthesis. */
class VozFalsa {
  dichas: { texto: string; lang: string; voz: string | null; u: SpeechSynthesisUtterance }[] = [];
  paused = false;
  cancel = vi.fn();
  resume = vi.fn();
  getVoices = () =>
    [
      { name: "English", lang: "en-US", default: true },
      { name: "Mexicana", lang: "es_MX", default: false },
      { name: "Castellana", lang: "es-ES", default: false },
    ] as unknown as SpeechSynthesisVoice[];
  speak(u: SpeechSynthesisUtterance) {
    this.dichas.push({ texto: u.text, lang: u.lang, voz: u.voice?.name ?? null, u });
  }
}
class UtteranceFalsa {
  voice: SpeechSynthesisVoice | null = null;
  lang = "";
  rate = 0;
  onend: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(public text: string) {}
}

let blobs: Blob[] = [];
let voz: VozFalsa;
const estado = () => useTtsStore.getState();

beforeEach(() => {
  conexiones = [];
  blobs = [];
  AudioFalso.ultimo = null;
  voz = new VozFalsa();
  servicioVoz.host = `127.0.0.1:${(servidor.address() as AddressInfo).port}`;
  servicioVoz.token = TOKEN;
  servicioVoz.ahora = () => Date.UTC(2026, 11, 17, 12, 3, 20);
  entornoTts.crearAudio = (url) => new AudioFalso(url) as unknown as HTMLAudioElement;
  entornoTts.crearUrl = (b) => {
    blobs.push(b);
    return `blob:prueba/${blobs.length}`;
  };
  entornoTts.liberarUrl = () => {};
  entornoTts.decodificar = async () => null;
  entornoTts.voz = () => voz as unknown as SpeechSynthesis;
  entornoTts.Utterance = UtteranceFalsa as unknown as typeof SpeechSynthesisUtterance;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => stop());

const bytesDe = (b: Blob) =>
  new Promise<number[]>((ok, ko) => {
    const r = new FileReader();
    r.onload = () => ok(Array.from(new Uint8Array(r.result as ArrayBuffer)));
    r.onerror = () => ko(r.error);
    r.readAsArrayBuffer(b);
  });

describe("speech text", () => {
  it.each([
    ["```js\nconst a = 1;\n```", "[Fragmento de código]"],
    ["Mira [la guía](https://x.example/g) y ![img](a.png) en `npm test`", "Mira la guía y en npm test"],
    ["Ver https://x.example/a?b=1 ahora", "Ver enlace web ahora"],
    ["## Pasos\n1. Abre\n2. Cierra\n- **uno** y _dos_ ~~tres~~", "Pasos Abre Cierra uno y dos tres"],
    ["> cita\nAudio MEDIA:/opt/data/x.mp3 listo", "cita Audio listo"],
    ["Hola\n```rutina\n{\"name\":\"x\"}\n```\nfin", "Hola fin"],
    ["", ""],
  ])("%j is read as %j", (entrada, salida) => expect(speechText(entrada)).toBe(salida));

  it("escapes SSML but leaves quotes", () => expect(escaparSsml(`a < b & "c" > 'd'`)).toBe(`a &lt; b &amp; "c" &gt; 'd'`));

  it("lists the nine voices with Álvaro as the default", () => {
    expect(TTS_VOICES.map((v) => v.id)).toHaveLength(9);
    expect(TTS_VOICES.filter((v) => v.isDefault).map((v) => v.id)).toEqual(["es-ES-AlvaroNeural"]);
  });
});

describe("online voice", () => {
  it("reads a reply: request proof, the two messages, audio pieces joined in order", async () => {
    guion = (ws) => {
      ws.send(audioBinario([1, 2, 3]));
      ws.send("X-RequestId:x\r\nPath:turn.start\r\n\r\n{}");
      ws.send(audioBinario([4, 5]));
      ws.send(audioBinario([], "Path:audio\r\n"));  // header only: no audio
      ws.send("X-RequestId:x\r\nPath:turn.end\r\n\r\n{}");
    };
    await speak("Hola <b> & `adiós`", "m1", { voice: "es-MX-DaliaNeural", rate: "+10%" });
    await vi.waitFor(() => expect(estado()).toEqual({ isPlaying: true, activeMessageId: "m1", loadingMessageId: null }));
    expect(await bytesDe(blobs[0])).toEqual([1, 2, 3, 4, 5]);
    expect(blobs[0].type).toBe("audio/mp3");

    const c = conexiones[0];
    expect(c.url.pathname).toBe(RUTA_SERVICIO);
    expect(c.url.searchParams.get("TrustedClientToken")).toBe(TOKEN);
    expect(c.url.searchParams.get("Sec-MS-GEC-Version")).toBe("1-130.0.2849.68");
    expect(c.url.searchParams.get("ConnectionId")).toMatch(/^[0-9a-f]{32}$/);
    // 2026-12-17 12:03:20 UTC rounded down to five minutes, in 100-ns ticks since 1601.
    const ticks = (BigInt(Math.floor(Date.UTC(2026, 11, 17, 12, 0, 0) / 1000) + 11_644_473_600) * 10_000_000n).toString();
    expect(c.url.searchParams.get("Sec-MS-GEC")).toBe(createHash("sha256").update(ticks + TOKEN).digest("hex").toUpperCase());

    const [config, ssml] = c.mensajes;
    expect(config).toBe(
      "Content-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n" +
        '{"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"false"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}}',
    );
    expect(ssml).toBe(
      `X-RequestId:${c.url.searchParams.get("ConnectionId")}\r\nContent-Type:application/ssml+xml\r\nPath:ssml\r\n\r\n` +
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='es-ES'>" +
        "<voice name='es-MX-DaliaNeural'><prosody pitch='+0Hz' rate='+10%' volume='+0%'>Hola &lt;b&gt; &amp; adiós</prosody></voice></speak>",
    );

    AudioFalso.ultimo!.onended!();
    expect(estado()).toEqual({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
    expect(voz.dichas).toEqual([]);
  });

  it("the avatar's mouth follows the loudness envelope of the playing audio", async () => {
    guion = (ws) => {
      ws.send(audioBinario([9, 9]));
      ws.send("Path:turn.end\r\n\r\n");
    };
    // 0.05 s windows at 100 Hz are 5 samples: quiet, loud, half.
    const muestras = new Float32Array([0.2, -0.2, 0.2, -0.2, 0.2, 1, -1, 1, -1, 1, 0.5, -0.5, 0.5, -0.5, 0.5]);
    entornoTts.decodificar = async () => ({ muestras, frecuencia: 100 });
    expect(speechLevel(1000)).toBe(0);
    await speak("Una respuesta", "m2");
    await vi.waitFor(() => expect(estado().isPlaying).toBe(true));
    const audio = AudioFalso.ultimo!;
    const niveles = [0, 0.06, 0.11, 0.2].map((t) => {
      audio.currentTime = t;
      return speechLevel(5000);
    });
    [0.2, 1, 0.5, 0].forEach((v, i) => expect(niveles[i]).toBeCloseTo(v, 6));
    stop();
    expect(speechLevel(5000)).toBe(0);
    expect(audio.pausado).toBe(true);
  });

  it("a dropped connection after some audio plays what arrived", async () => {
    guion = (ws) => {
      ws.send(audioBinario([7, 7, 7]), () => ws.terminate());
    };
    await speak("Texto", "m3");
    await vi.waitFor(() => expect(estado().activeMessageId).toBe("m3"));
    expect(await bytesDe(blobs[0])).toEqual([7, 7, 7]);
    expect(voz.dichas).toEqual([]);
  });
});

describe("fallback to the web view's speech", () => {
  it.each([
    ["drops the connection before any audio", (ws: WsSocket) => ws.terminate()],
    ["closes cleanly before the end of the turn", (ws: WsSocket) => ws.close()],
    ["ends the turn without audio", (ws: WsSocket) => ws.send("Path:turn.end\r\n\r\n")],
  ])("when the service %s, the reply is read by the web view in Spanish", async (_caso, hacer) => {
    guion = hacer;
    await speak("## Hola, **mundo**", "m4");
    expect(console.warn).toHaveBeenCalledWith("[TTS] Edge TTS fallback to Web Speech API:", expect.any(Error));
    await vi.waitFor(() => expect(voz.dichas).toHaveLength(1));
    expect(voz.dichas[0]).toMatchObject({ texto: "Hola, mundo", voz: "Castellana", lang: "es-ES" });
    expect(estado()).toEqual({ isPlaying: true, activeMessageId: "m4", loadingMessageId: null });
    expect(speechLevel(1234)).toBeCloseTo(Math.abs(Math.sin(1234 / 95) * Math.sin(1234 / 410)) * 0.8);
    (voz.dichas[0].u as unknown as UtteranceFalsa).onend!();
    expect(estado()).toEqual({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
  });

  it("with the service unreachable and no speech facility, the state is idle again at once", async () => {
    servicioVoz.host = "127.0.0.1:1";
    entornoTts.voz = () => undefined;
    await speak("Hola", "m5");
    expect(estado()).toEqual({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
  });

  it("without a configured service the web view speaks at once, in Spanish whatever the reply's language, and says nothing", async () => {
    servicioVoz.host = "";
    avisos.length = 0;
    await speak("Hola", "m6");
    await vi.waitFor(() => expect(voz.dichas.map((d) => d.texto)).toEqual(["Hola"]));
    expect(conexiones).toHaveLength(0);
    await speak("The March invoice is in the company folder and it was sent to the client.", "m7");
    await vi.waitFor(() => expect(voz.dichas).toHaveLength(2));
    expect(voz.dichas.map((d) => [d.voz, d.lang])).toEqual([["Castellana", "es-ES"], ["Castellana", "es-ES"]]);
    expect(avisos).toEqual([]);
  });

  it.each([
    ["Spain's first", [["English", "en-US", true], ["Mexicana", "es_MX"], ["Castellana", "es-ES"]], "Castellana"],
    ["then Mexico's, read with _ as -", [["English", "en-US", true], ["Argentina", "es-AR"], ["Mexicana", "es_MX"]], "Mexicana"],
    ["then any Spanish", [["English", "en-US", true], ["Chilena", "es-CL"]], "Chilena"],
    ["then the default voice", [["Uno", "en-GB"], ["Dos", "en-US", true]], "Dos"],
    ["then the first", [["Uno", "en-GB"], ["Dos", "en-US"]], "Uno"],
    ["none at all: the language only", [], null],
  ] as const)("the web view's voice: %s", async (_caso, lista, nombre) => {
    servicioVoz.host = "";
    voz.getVoices = () => lista.map(([name, lang, d]) => ({ name, lang, default: d === true })) as unknown as SpeechSynthesisVoice[];
    await speak("Hola", "m8");
    await vi.waitFor(() => expect(voz.dichas).toHaveLength(1));
    expect(voz.dichas[0].voz).toBe(nombre);
    if (nombre === null) expect(voz.dichas[0].lang).toBe("es-ES");
  });

  it("a synthesis that outlasts 15 s is abandoned", async () => {
    guion = () => {};  // never answers
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const r = synthesizeSpeech("Hola").catch((e: Error) => e.message);
      await vi.waitFor(() => expect(conexiones[0]?.mensajes).toHaveLength(2));
      vi.advanceTimersByTime(15_000);
      expect(await r).toBe("Timeout al sintetizar voz");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("one reading at a time", () => {
  it("pressing the button of the message that is loading stops it, and its late audio is dropped", async () => {
    let responder!: () => void;
    guion = (ws) => {
      responder = () => {
        ws.send(audioBinario([1]));
        ws.send("Path:turn.end\r\n\r\n");
      };
    };
    toggle("Uno", "m7");
    expect(estado().loadingMessageId).toBe("m7");
    await vi.waitFor(() => expect(conexiones[0]?.mensajes).toHaveLength(2));
    toggle("Uno", "m7");
    expect(estado()).toEqual({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
    responder();
    // The page closes the socket once the turn has ended: its answer has been handled by then.
    await vi.waitFor(() => expect(conexiones[0].cerrada).toBe(true));
    expect(AudioFalso.ultimo).toBeNull();
    expect(estado().isPlaying).toBe(false);
  });
});

it("envelope: RMS per window scaled to the loudest, all zero stays zero", () => {
  expect(envolventeDeMuestras(new Float32Array([0.5, -0.5, 0.25, -0.25]), 40).valores).toEqual([1, 0.5]);
  expect(envolventeDeMuestras(new Float32Array([0, 0, 0]), 20).valores).toEqual([0, 0, 0]);
});
