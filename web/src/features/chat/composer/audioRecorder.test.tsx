// The microphone is closed whatever ends a recording: a recorder that cannot start, the composer
// going away mid-recording, the conversation changing, or a permission granted too late.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { instalarPuente } from "../../../test/bridge";
import Composer, { type PropsComposer } from "./Composer";
import { empezarGrabacion } from "./audioRecorder";

interface Microfono {
  pistas: { stop: ReturnType<typeof vi.fn> }[];
  /** Resolves the pending permission request. */
  conceder: () => void;
}

/** A microphone whose tracks record whether they were stopped, and a recorder that may refuse. */
function instalarMicrofono(o: { recorder?: "bien" | "constructor" | "start"; permisoManual?: boolean } = {}): Microfono {
  const pistas = [{ stop: vi.fn() }, { stop: vi.fn() }];
  const flujo = { getTracks: () => pistas } as unknown as MediaStream;
  let conceder = () => {};
  const getUserMedia = vi.fn(
    () =>
      new Promise<MediaStream>((ok) => {
        conceder = () => ok(flujo);
        if (!o.permisoManual) ok(flujo);
      }),
  );
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
  class RecorderFalso {
    state = "inactive";
    mimeType = "audio/webm";
    ondataavailable: unknown = null;
    onerror: unknown = null;
    onstop: ((e: Event) => void) | null = null;
    static isTypeSupported = () => true;
    constructor() {
      if (o.recorder === "constructor") throw new DOMException("no", "NotSupportedError");
    }
    start() {
      if (o.recorder === "start") throw new DOMException("no", "InvalidStateError");
      this.state = "recording";
    }
    stop() {
      this.state = "inactive";
      this.onstop?.(new Event("stop"));
    }
  }
  vi.stubGlobal("MediaRecorder", RecorderFalso);
  vi.stubGlobal("AudioContext", undefined);
  return { pistas, conceder: () => conceder() };
}

const paradas = (m: Microfono) => m.pistas.map((p) => p.stop.mock.calls.length > 0);

afterEach(() => vi.unstubAllGlobals());

describe("a recorder that cannot start", () => {
  it.each(["constructor", "start"] as const)("refused at %s: the promise rejects and every track is stopped", async (donde) => {
    const m = instalarMicrofono({ recorder: donde });
    await expect(empezarGrabacion(() => {})).rejects.toThrow();
    expect(paradas(m)).toEqual([true, true]);
  });

  it("a recorder that starts keeps the microphone until it is discarded", async () => {
    const m = instalarMicrofono();
    const g = await empezarGrabacion(() => {});
    expect(paradas(m)).toEqual([false, false]);
    g.descartar();
    expect(paradas(m)).toEqual([true, true]);
  });
});

const base: PropsComposer = {
  activeId: "s1",
  usuario: "ana",
  profileName: "Kav",
  running: false,
  canSteer: false,
  onSend: () => {},
  onStop: () => {},
  allFiles: [],
  onOpenSettings: () => {},
};

function dibujar(props: Partial<PropsComposer> = {}) {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const arbol = (p: Partial<PropsComposer>) => (
    <QueryClientProvider client={cliente}>
      <ToastProvider>
        <Composer {...base} {...p} />
      </ToastProvider>
    </QueryClientProvider>
  );
  const vista = render(arbol(props));
  return { ...vista, cambiar: (p: Partial<PropsComposer>) => vista.rerender(arbol(p)) };
}

describe("the composer's voice note", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  const empezar = async () => {
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Grabar nota de voz" }));
    });
  };

  it("the composer going away mid-recording (conversation deleted, another route, sign-out) closes the microphone", async () => {
    instalarPuente({});
    const m = instalarMicrofono();
    const { unmount } = dibujar();
    await empezar();
    expect(screen.getByText("Grabando nota de voz…")).toBeTruthy();
    expect(paradas(m)).toEqual([false, false]);
    unmount();
    expect(paradas(m)).toEqual([true, true]);
  });

  it("another conversation opened mid-recording closes the microphone and shows the field again", async () => {
    instalarPuente({});
    const m = instalarMicrofono();
    const { cambiar, container } = dibujar();
    await empezar();
    act(() => cambiar({ activeId: "s2" }));
    expect(paradas(m)).toEqual([true, true]);
    expect(container.querySelector("[data-grabando]")).toBeNull();
    expect(container.querySelector("textarea")).not.toBeNull();
  });

  it("a permission granted after the composer went away closes the microphone at once", async () => {
    instalarPuente({});
    const m = instalarMicrofono({ permisoManual: true });
    const { unmount } = dibujar();
    await empezar();
    unmount();
    await act(async () => m.conceder());
    expect(paradas(m)).toEqual([true, true]);
  });
});
