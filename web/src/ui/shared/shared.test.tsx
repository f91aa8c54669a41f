import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MotionGlobalConfig } from "motion/react";
import { useState, type ReactNode } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { usePersonalizacion } from "../hooks/usePersonalizacion";
import { instalarPuente } from "../../test/bridge";
import FloatingPanel from "./FloatingPanel";
import { calcularDisposicion } from "./useResponsiveLayout";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

function Panel({ titulo, inicial = true, alCerrar }: { titulo: string; inicial?: boolean; alCerrar?: () => void }) {
  const [open, setOpen] = useState(inicial);
  return (
    <FloatingPanel
      open={open}
      title={titulo}
      onClose={() => {
        alCerrar?.();
        setOpen(false);
      }}
    >
      <p>contenido de {titulo}</p>
    </FloatingPanel>
  );
}

describe("floating panel", () => {
  it("a click on the veil closes it, a click inside the card does not", async () => {
    const cerrar = vi.fn();
    render(<Panel titulo="Notas" alCerrar={cerrar} />);
    fireEvent.click(screen.getByText("contenido de Notas"));
    expect(cerrar).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector("[data-velo]")!);
    expect(cerrar).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByText("contenido de Notas")).toBeNull());
  });

  it("Escape closes only the panel on top", () => {
    const abajo = vi.fn();
    const arriba = vi.fn();
    render(
      <>
        <Panel titulo="Abajo" alCerrar={abajo} />
        <Panel titulo="Arriba" alCerrar={arriba} />
      </>,
    );
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(arriba).toHaveBeenCalledTimes(1);
    expect(abajo).not.toHaveBeenCalled();
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(abajo).toHaveBeenCalledTimes(1);
  });
});

describe("layout shape", () => {
  it.each([
    [500, 900, true, { isMobile: true, isTablet: false, isDesktop: false, isPortrait: true }],
    [1024, 700, true, { isMobile: false, isTablet: true, isLandscape: true }],
    [1280, 820, false, { isMobile: false, isTablet: false, isDesktop: true, isLandscape: true }],
    [800, 800, false, { isPortrait: true, isLandscape: false }],
  ])("%i×%i touch %s", (w, h, tactil, esperado) => {
    expect(calcularDisposicion(w, h, tactil)).toMatchObject(esperado);
  });
});

describe("personalisation hook", () => {
  const envoltorio = (cliente: QueryClient) =>
    function Envoltorio({ children }: { children: ReactNode }) {
      return <QueryClientProvider client={cliente}>{children}</QueryClientProvider>;
    };

  it("saving the identity updates the cached answer at once, without asking again", async () => {
    const p = instalarPuente({
      get_personalizacion: () => ({
        disponible: true,
        datos: { identidad: { nombre: "Kav" }, preferencias: {}, logo: null, permisos: { puede_editar: true } },
      }),
      guardar_identidad: (a) => ({ ...(a!.identidad as object), guardado: true }),
    });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const { result } = renderHook(() => usePersonalizacion(), { wrapper: envoltorio(cliente) });
    await waitFor(() => expect(result.current.disponible).toBe(true));
    await act(() => result.current.guardarIdentidad.mutateAsync({ nombre: "Lúa" }));
    // The cache update reaches the hook on its next render, not within the mutation.
    await waitFor(() => expect(result.current.datos?.identidad).toEqual({ nombre: "Lúa", guardado: true }));
    expect(p.de("get_personalizacion")).toHaveLength(1);
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ["the object wrapped with ok", { ok: true, identidad: { nombre: "Lúa", rol: "x" } }, { nombre: "Lúa", rol: "x" }],
    ["a bare ok: the sent object stands", { ok: true }, { nombre: "Lúa" }],
    ["no object: the sent object stands", null, { nombre: "Lúa" }],
  ])("a saved identity answered as %s is what the cache keeps", async (_, respuesta, esperado) => {
    instalarPuente({
      get_personalizacion: () => ({
        disponible: true,
        datos: { identidad: { nombre: "Kav" }, preferencias: {}, logo: null, permisos: { puede_editar: true } },
      }),
      guardar_identidad: () => respuesta,
    });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const { result } = renderHook(() => usePersonalizacion(), { wrapper: envoltorio(cliente) });
    await waitFor(() => expect(result.current.disponible).toBe(true));
    await act(() => result.current.guardarIdentidad.mutateAsync({ nombre: "Lúa" }));
    await waitFor(() => expect(result.current.datos?.identidad).toEqual(esperado));
  });

  it("a server without personalisation is not available and not an error; a failed save leaves the cache", async () => {
    instalarPuente({
      get_personalizacion: () => ({ disponible: false, datos: null }),
      guardar_preferencias: () => {
        throw { kind: "gateway_response", message: "x" };
      },
    });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const { result } = renderHook(() => usePersonalizacion(), { wrapper: envoltorio(cliente) });
    await waitFor(() => expect(result.current.cargando).toBe(false));
    expect(result.current).toMatchObject({ disponible: false, datos: null, error: null });
    await act(() => result.current.guardarPreferencias.mutateAsync({}).catch(() => {}));
    expect(cliente.getQueryData(["personalizacion"])).toEqual({ disponible: false, datos: null });
  });
});

describe("overlay stack", { timeout: 30000 }, () => {
  function ConCampo() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <FloatingPanel open={open} title="Kanban" onClose={() => setOpen(false)}>
          <input aria-label="Título" />
          <textarea aria-label="Notas" />
          <div contentEditable suppressContentEditableWarning aria-label="Editor" role="textbox" />
          <div data-slot="context-menu-content">
            <button type="button">Opción</button>
          </div>
        </FloatingPanel>
        <p>{open ? "abierto" : "cerrado"}</p>
      </>
    );
  }

  it("leaves Escape typed in fields, editable content and context menus to them", () => {
    render(<ConCampo />);
    for (const el of [screen.getByLabelText("Título"), screen.getByLabelText("Notas"), screen.getByRole("textbox", { name: "Editor" }), screen.getByText("Opción")]) {
      act(() => void fireEvent.keyDown(el, { key: "Escape" }));
      expect(screen.getByText("abierto")).toBeTruthy();
    }
    act(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.getByText("cerrado")).toBeTruthy();
  });

  // A panel that opens puts the focus in its first field (a search box): Escape there must still
  // close it until the user has typed in the field or gone into it themselves.
  it.each([
    ["left as the panel put it", () => {}, "cerrado"],
    ["typed in", (campo: HTMLInputElement) => fireEvent.input(campo, { target: { value: "fac" } }), "abierto"],
    ["left and gone back into", (campo: HTMLInputElement) => {
      act(() => campo.blur());
      act(() => campo.focus());
    }, "abierto"],
  ])("Escape in the field the panel opened on, %s, leaves the panel %s", (_caso, antes, queda) => {
    // jsdom lays nothing out; the focus trap only takes controls that are drawn.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    try {
      function ConBusqueda() {
        const [open, setOpen] = useState(true);
        return (
          <>
            <FloatingPanel open={open} title="Rutinas" variant="work" onClose={() => setOpen(false)}>
              <input aria-label="Buscar" />
            </FloatingPanel>
            <p>{open ? "abierto" : "cerrado"}</p>
          </>
        );
      }
      render(<ConBusqueda />);
      const campo = screen.getByLabelText("Buscar") as HTMLInputElement;
      expect(document.activeElement).toBe(campo);
      antes(campo);
      act(() => void fireEvent.keyDown(campo, { key: "Escape" }));
      expect(screen.getByText(queda)).toBeTruthy();
    } finally {
      rects.mockRestore();
    }
  });
});
