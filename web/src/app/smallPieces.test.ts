import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { marcarSeleccion } from "../ui/shared/useResponsiveLayout";
import { useDesbloqueoPorToques } from "../ui/hooks/useDesbloqueoPorToques";
import { decidirAsistente, rolDelUsuario } from "./shell/wizardDecision";
import { instalarPuente } from "../test/bridge";
import { abrirEnlace, copiarOFallar, copiarTexto, enlacesPanel } from "../platform/links";
import { nombreDePlataforma } from "../platform/platform";

afterEach(() => vi.useRealTimers());

describe("five-tap unlock", () => {
  it("four taps, a pause longer than 1.2 s and four more unlock nothing; five quick taps do", () => {
    vi.useFakeTimers();
    const alDesbloquear = vi.fn();
    const { result } = renderHook(() => useDesbloqueoPorToques("prueba-toques", alDesbloquear));
    const tocar = (n: number) => {
      for (let i = 0; i < n; i++) {
        act(() => result.current.onTap());
        act(() => void vi.advanceTimersByTime(1100));
      }
    };
    tocar(4);
    act(() => void vi.advanceTimersByTime(1300));
    tocar(4);
    expect(result.current.unlocked).toBe(false);
    act(() => void vi.advanceTimersByTime(1300));
    tocar(5);
    expect(result.current.unlocked).toBe(true);
    expect(alDesbloquear).toHaveBeenCalledTimes(1);
    tocar(5);
    expect(alDesbloquear).toHaveBeenCalledTimes(1);
    // Stays unlocked for the page's life, for every user of the key.
    expect(renderHook(() => useDesbloqueoPorToques("prueba-toques")).result.current.unlocked).toBe(true);
  });
});

describe("opening links", () => {
  it.each(["", "no es una url", "javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "ftp://x.org/a"])(
    "%j is refused without trying to open it",
    async (url) => {
      const p = instalarPuente({ "opener:open_url": () => null });
      expect(await abrirEnlace(url)).toBe("fallo");
      expect(p.llamadas).toHaveLength(0);
    },
  );

  it("tries the opener, then the shell, then a new window, then the clipboard", async () => {
    const p = instalarPuente({
      "opener:open_url": () => {
        throw "no";
      },
      "shell:open": () => null,
    });
    expect(await abrirEnlace("https://example.org/a")).toBe("abierto");
    expect(p.llamadas.map((l) => l.comando)).toEqual(["opener:open_url", "shell:open"]);

    instalarPuente({
      "opener:open_url": () => {
        throw "no";
      },
    });
    vi.spyOn(window, "open").mockReturnValue(null);
    const escribir = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText: escribir }, configurable: true });
    expect(await abrirEnlace("mailto:ana@example.org")).toBe("copiado");
    expect(escribir).toHaveBeenCalledWith("mailto:ana@example.org");
  });

  it("copying fails cleanly with neither clipboard nor copy command", async () => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true });
    expect(await copiarTexto("x")).toBe(false);
    expect(await copiarTexto("")).toBe(false);
    await expect(copiarOFallar("x")).rejects.toThrow("no se pudo copiar");
  });

  it("panel links are absent while no panel address is set", () => {
    expect(enlacesPanel.contratar()).toBeNull();
    expect(enlacesPanel.soporte("ayuda")).toBeNull();
  });
});

describe("marcarSeleccion", () => {
  it.each([
    ["Recuérdame [[qué]] el [[cuándo]].", "Recuérdame [qué] el [cuándo].", { inicio: 11, fin: 16 }],
    ["[[a]]", "[a]", { inicio: 0, fin: 3 }],
    ["Sin huecos.", "Sin huecos.", null],
    ["Un [solo] corchete", "Un [solo] corchete", null],
  ])("%j", (entrada, texto, seleccion) => {
    expect(marcarSeleccion(entrada)).toEqual({ texto, seleccion });
  });
});

describe("first-use wizard gate", () => {
  it.each([
    [{ fallo: true, cargando: false, esperaAgotada: false, disponible: false, puedeEditar: false }, "fallo"],
    [{ fallo: false, cargando: true, esperaAgotada: false, disponible: false, puedeEditar: false }, "cargando"],
    [{ fallo: false, cargando: true, esperaAgotada: true, disponible: false, puedeEditar: false }, "fallo"],
    [{ fallo: false, cargando: false, esperaAgotada: false, disponible: true, puedeEditar: true }, "titular"],
    [{ fallo: false, cargando: false, esperaAgotada: false, disponible: true, puedeEditar: false }, "miembro"],
    [{ fallo: false, cargando: false, esperaAgotada: false, disponible: false, puedeEditar: false }, "sin-broker"],
  ] as const)("role %j → %s", (q, rol) => {
    expect(rolDelUsuario(q)).toBe(rol);
  });

  it.each([
    [true, "/avatar-widget", true, "fallo", "mostrar"],
    [false, "/avatar-widget", false, "titular", "seguir"],
    [false, "/chat", true, "titular", "seguir"],
    [false, "/chat", false, "cargando", "esperar"],
    [false, "/chat", false, "titular", "mostrar"],
    [false, "/chat", false, "miembro", "seguir"],
    [false, "/chat", false, "sin-broker", "seguir"],
    [false, "/settings", false, "fallo", "seguir"],
  ] as const)("on demand %s, route %s, seen %s, role %s → %s", (abierto, ruta, visto, rol, decision) => {
    expect(decidirAsistente({ abiertoABajoPedido: abierto, ruta, yaVisto: visto, rol })).toBe(decision);
  });
});

describe("platform", () => {
  it.each([
    ["", "Mozilla/5.0 (Linux; Android 14)", "android"],
    ["", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["", "Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["", "Something else", ""],
    ["windows", "Mozilla/5.0 (X11; Linux x86_64)", "windows"],
  ])("%j with %j → %j", (inyectado, ua, nombre) => {
    expect(nombreDePlataforma(inyectado || undefined, ua)).toBe(nombre);
  });
});
