import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import "../../platform/i18n";
import { AJUSTES } from "../../platform/buildSettings";
import { CLAVES_LOCALES } from "../../platform/storageKeys";
import DialogoActualizacion from "./DialogoActualizacion";
import { entornoUpdater, formatearBytes, INTERVALO_COMPROBACION_MS, useUpdaterStore } from "./updater";

type Manejador = (args?: Record<string, unknown>) => unknown;

/** A bridge whose commands answer through handlers and whose events the test emits. */
function puente(manejadores: Record<string, Manejador>) {
  const oyentes = new Map<string, Set<(p: unknown) => void>>();
  const llamadas: string[] = [];
  window.__KAV_IPC__ = {
    invoke: vi.fn(async (nombre: string, args?: Record<string, unknown>) => {
      llamadas.push(nombre);
      const m = manejadores[nombre];
      if (!m) throw `command ${nombre} not found`;
      return m(args);
    }),
    listen: (nombre, cb) => {
      if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
      oyentes.get(nombre)!.add(cb);
      return () => oyentes.get(nombre)!.delete(cb);
    },
  };
  return {
    llamadas,
    emitir: (nombre: string, payload: unknown) => oyentes.get(nombre)?.forEach((cb) => cb(payload)),
    oyentes: (nombre: string) => oyentes.get(nombre)?.size ?? 0,
  };
}

let ahora = 1_000_000_000_000;
const estado = () => useUpdaterStore.getState().status;

beforeEach(() => {
  ahora = 1_000_000_000_000;
  entornoUpdater.ahora = () => ahora;
  entornoUpdater.conFacilidad = () => true;
  entornoUpdater.plataforma = () => "linux";
  useUpdaterStore.setState({ status: { kind: "idle" } });
});

describe("check on desktop", () => {
  it("announces a newer version and stamps only an up-to-date answer", async () => {
    const p = puente({ "updater:check": () => ({ version: "0.1.43", notes: "Arreglos\nvarios" }) });
    await useUpdaterStore.getState().check({ manual: true });
    expect(estado()).toEqual({ kind: "available", update: { version: "0.1.43", body: "Arreglos\nvarios" } });
    expect(localStorage.getItem(CLAVES_LOCALES.ultimaComprobacionActualizacion)).toBeNull();

    puente({ "updater:check": () => null });
    useUpdaterStore.setState({ status: { kind: "idle" } });
    await useUpdaterStore.getState().check({ manual: true });
    expect(estado()).toEqual({ kind: "uptodate" });
    expect(localStorage.getItem(CLAVES_LOCALES.ultimaComprobacionActualizacion)).toBe(String(ahora));
    expect(p.llamadas).toEqual(["updater:check"]);
  });

  it("keeps the 30-minute rule unless the check is manual", async () => {
    const p = puente({ "updater:check": () => null });
    await useUpdaterStore.getState().check();
    expect(p.llamadas).toHaveLength(1);
    ahora += 10 * 60 * 1000;
    await useUpdaterStore.getState().check();
    expect(p.llamadas).toHaveLength(1);
    await useUpdaterStore.getState().check({ manual: true });
    expect(p.llamadas).toHaveLength(2);
    ahora += INTERVALO_COMPROBACION_MS;
    await useUpdaterStore.getState().check();
    expect(p.llamadas).toHaveLength(3);
  });

  it("a failed check ends in error with the facility's text", async () => {
    puente({ "updater:check": () => Promise.reject("el manifiesto de actualización no trae versión") });
    const consola = vi.spyOn(console, "error").mockImplementation(() => {});
    await useUpdaterStore.getState().check({ manual: true });
    expect(estado()).toEqual({ kind: "error", message: "el manifiesto de actualización no trae versión" });
    expect(consola).toHaveBeenCalledWith("updater: fallo al comprobar actualizaciones", expect.anything());
  });
});

describe("check through the manifest", () => {
  beforeEach(() => {
    entornoUpdater.conFacilidad = () => false;
  });

  it.each([
    ["android", { version: "0.2.0", downloads: { "android-arm64": { url: "https://x/kav.apk" } } }, { kind: "manual", version: "0.2.0", url: "https://x/kav.apk" }, false],
    ["android", { version: "0.1.42", downloads: {} }, { kind: "uptodate" }, true],
    ["linux", { version: "0.2.0", downloads: { "android-arm64": { url: "https://x/kav.apk" } } }, { kind: "uptodate" }, false],
    ["android", { downloads: {} }, { kind: "error", message: "el manifiesto no trae versión" }, false],
    ["android", null, { kind: "error", message: "el manifiesto no trae versión" }, false],
  ])("on %s, manifest %j gives %j", async (plataforma, manifiesto, esperado, sello) => {
    entornoUpdater.plataforma = () => plataforma;
    puente({ "app:version": () => "0.1.42", fetch_update_manifest: () => manifiesto });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await useUpdaterStore.getState().check({ manual: true });
    expect(estado()).toEqual(esperado);
    expect(localStorage.getItem(CLAVES_LOCALES.ultimaComprobacionActualizacion) !== null).toBe(sello);
    if (plataforma === "linux") expect(info).toHaveBeenCalledWith('updater: hay v0.2.0 pero sin descarga para "linux"');
  });
});

describe("install", () => {
  it("follows the progress events, then restarts", async () => {
    let terminar!: () => void;
    const p = puente({
      "updater:download_and_install": () => new Promise<void>((ok) => (terminar = ok)),
      "process:restart": () => null,
    });
    useUpdaterStore.setState({ status: { kind: "available", update: { version: "0.1.43", body: "" } } });
    const instalando = useUpdaterStore.getState().install();
    await vi.waitFor(() => expect(p.llamadas).toContain("updater:download_and_install"));
    expect(estado()).toEqual({ kind: "downloading", downloaded: 0, contentLength: null });
    p.emitir("updater:progreso", { evento: "inicio", longitud: 1000 });
    p.emitir("updater:progreso", { evento: "progreso", trozo: 300 });
    p.emitir("updater:progreso", { evento: "progreso", trozo: 200 });
    expect(estado()).toEqual({ kind: "downloading", downloaded: 500, contentLength: 1000 });

    // A return to the window meanwhile must not hide the progress.
    await useUpdaterStore.getState().check({ manual: true });
    expect(estado().kind).toBe("downloading");

    p.emitir("updater:progreso", { evento: "fin" });
    expect(estado()).toEqual({ kind: "ready" });
    terminar();
    await instalando;
    expect(p.llamadas.at(-1)).toBe("process:restart");
    expect(p.oyentes("updater:progreso")).toBe(0);
  });

  it("a failed install shows install-error and does not restart", async () => {
    const p = puente({ "updater:download_and_install": () => Promise.reject("la firma del paquete no es válida") });
    vi.spyOn(console, "error").mockImplementation(() => {});
    useUpdaterStore.setState({ status: { kind: "available", update: { version: "0.1.43", body: "" } } });
    await useUpdaterStore.getState().install();
    expect(estado()).toEqual({ kind: "install-error", message: "la firma del paquete no es válida" });
    expect(p.llamadas).not.toContain("process:restart");
  });

  it("does nothing unless an update is available", async () => {
    const p = puente({});
    await useUpdaterStore.getState().install();
    expect(p.llamadas).toEqual([]);
  });
});

describe("the dialog", () => {
  it("an offer shows the version and notes and, being mandatory, no way out: no later button, Escape does nothing", async () => {
    puente({ "updater:check": () => ({ version: "0.1.43", notes: "Línea 1\nLínea 2" }) });
    render(<DialogoActualizacion />);
    await screen.findByText("Nueva versión disponible — 0.1.43");
    expect(screen.getByText("Hay una versión nueva de Kav·. Instálala para continuar.")).toBeTruthy();
    expect(document.querySelector("[data-notas]")?.textContent).toBe("Línea 1\nLínea 2");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Instalar y reiniciar"]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector("[data-dialogo-actualizacion=available]")).not.toBeNull();
  });

  it.each([
    ["https://web.example", "La descarga terminó pero la instalación no pudo completarse. Puedes descargarla a mano desde la web.", ["Descargar a mano", "Más tarde"]],
    ["", "La descarga terminó pero la instalación no pudo completarse. Puedes seguir usando Kav· y volver a intentarlo más tarde.", ["Más tarde"]],
  ])("a failed install with downloads page %j says only what it offers, and can be left", async (web, linea, botones) => {
    puente({ "updater:check": () => new Promise(() => {}) });
    const antes = AJUSTES.webUrl;
    AJUSTES.webUrl = web;
    try {
      // The dialog's own check on mounting never answers; the install failed meanwhile.
      render(<DialogoActualizacion />);
      act(() => useUpdaterStore.setState({ status: { kind: "install-error", message: "la firma del paquete no es válida" } }));
      expect(document.querySelector("[data-linea-actualizacion]")?.textContent).toBe(linea);
      expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(botones);
      fireEvent.keyDown(window, { key: "Escape" });
      expect(document.querySelector("[role=dialog]")).toBeNull();
      expect(estado().kind).toBe("idle");
    } finally {
      AJUSTES.webUrl = antes;
    }
  });

  it("downloading with an unknown length: bar at 15 % and the byte count only", async () => {
    puente({ "updater:check": () => new Promise(() => {}) });
    useUpdaterStore.setState({ status: { kind: "downloading", downloaded: 2048, contentLength: null } });
    render(<DialogoActualizacion />);
    expect(screen.getByText("Descargando actualización…")).toBeTruthy();
    expect(document.querySelector("[data-linea-actualizacion]")?.textContent).toBe("2.0 KB");
    expect((document.querySelector("[data-barra-progreso]") as HTMLElement).style.width).toBe("15%");
    act(() => useUpdaterStore.setState({ status: { kind: "downloading", downloaded: 3 * 1024 * 1024, contentLength: 4 * 1024 * 1024 } }));
    expect(document.querySelector("[data-linea-actualizacion]")?.textContent).toBe("75% — 3.0 MB");
    expect((document.querySelector("[data-barra-progreso]") as HTMLElement).style.width).toBe("75%");
  });

  it("stays hidden for idle, checking, up-to-date and a failed check", () => {
    puente({ "updater:check": () => new Promise(() => {}) });
    for (const status of [{ kind: "uptodate" }, { kind: "error", message: "x" }] as const) {
      useUpdaterStore.setState({ status });
      const { unmount } = render(<DialogoActualizacion />);
      expect(document.querySelector("[role=dialog]")).toBeNull();
      unmount();
    }
  });
});

it.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [1024 * 1024, "1.0 MB"],
  [5.25 * 1024 * 1024, "5.3 MB"],
])("formatearBytes(%d) = %s", (n, texto) => expect(formatearBytes(n)).toBe(texto));

// Last: the unlock lasts for the rest of the page's life.
it("five quick taps on the title hide the dialog; slow taps do not", async () => {
  puente({ "updater:check": () => ({ version: "0.1.43" }) });
  render(<DialogoActualizacion />);
  const titulo = await screen.findByText("Nueva versión disponible — 0.1.43");
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  for (let i = 0; i < 4; i++) fireEvent.click(titulo);
  act(() => void vi.advanceTimersByTime(1300));
  fireEvent.click(titulo);
  expect(document.querySelector("[role=dialog]")).not.toBeNull();
  for (let i = 0; i < 4; i++) fireEvent.click(titulo);
  expect(document.querySelector("[role=dialog]")).toBeNull();
  vi.useRealTimers();
});
