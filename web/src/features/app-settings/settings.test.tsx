import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n, { applyLanguage } from "../../platform/i18n";
import { useConfigStore } from "../../platform/stores/config";
import { configPorDefecto, type AppConfig } from "../../platform/stores/configTypes";
import { diferido, instalarPuente, type Manejador } from "../../test/bridge";
import { aceleradorDe, formaVisible, type Pulsacion } from "./shortcut";
import { bytesDeBase64, logoDesdeBase64, tipoDeLogo, TOPE_LOGO_BYTES } from "./backgroundLogo";
import { useCopiaDeTrabajo } from "./workingCopy";
import SeccionInterfaz, { IndicadorAutoguardado } from "./SeccionInterfaz";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
const inicial = useConfigStore.getState();
beforeEach(async () => {
  // Closing the window in the previous test brought back its stored language.
  applyLanguage("es");
  await i18n.changeLanguage("es");
  const c = configPorDefecto();
  c.ui.theme = "dark";
  c.ui.density = "compact";
  useConfigStore.setState({ ...inicial, config: c, loaded: true }, true);
});

function puente(falla = false, mas: Record<string, Manejador> = {}) {
  return instalarPuente({
    update_config: (a) => {
      if (falla) throw { kind: "internal", message: "internal error: failed to persist config: disco lleno" };
      return (a as { config: AppConfig }).config;
    },
    "autostart:is_enabled": () => false,
    "autostart:enable": () => null,
    listar_carpetas_de_trabajo: () => [],
    ...mas,
  });
}

function Interfaz() {
  const trabajo = useCopiaDeTrabajo(true);
  return (
    <>
      <IndicadorAutoguardado indicador={trabajo.indicador} />
      <SeccionInterfaz trabajo={trabajo} />
    </>
  );
}

const montar = () =>
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <Interfaz />
      </ToastProvider>
    </QueryClientProvider>,
  );
const guardadas = (p: ReturnType<typeof puente>) => p.de("update_config").map((l) => (l.args as { config: AppConfig }).config.ui);
const indicador = () => document.querySelector("[data-autoguardado]")?.getAttribute("data-autoguardado");

describe("interface settings save themselves", () => {
  it("one save for a burst of changes, with the working copy's ui", async () => {
    const p = puente();
    montar();
    fireEvent.click(screen.getByRole("radio", { name: "Claro" }));
    fireEvent.click(screen.getByRole("radio", { name: "Cómoda" }));
    fireEvent.change(screen.getByLabelText("Color de acento"), { target: { value: "#112233" } });
    await waitFor(() => expect(indicador()).toBe("guardado"));
    expect(screen.getByText("Guardado")).toBeTruthy();
    expect(p.de("update_config")).toHaveLength(1);
    const enviada = (p.de("update_config")[0].args as { config: AppConfig }).config;
    expect(enviada.ui).toMatchObject({ theme: "light", density: "comfortable", densidad_elegida: true, accent_color: "#112233" });
    expect(useConfigStore.getState().config.ui.theme).toBe("light");
    expect(screen.getByText("#112233")).toBeTruthy();

    // Reset clears the accent; the language choice waits in the copy and is saved with it.
    fireEvent.click(screen.getByRole("button", { name: "Restablecer" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Idioma" }), { target: { value: "en" } });
    await waitFor(() => expect(p.de("update_config")).toHaveLength(2));
    expect((p.de("update_config")[1].args as { config: AppConfig }).config.ui).toMatchObject({ accent_color: null, locale: "en" });
    await i18n.changeLanguage("es");
  }, 30_000);

  it("a refused save clears the indicator and says so", async () => {
    puente(true);
    montar();
    fireEvent.click(screen.getByRole("radio", { name: "Sistema" }));
    expect(await screen.findByText("No se pudieron guardar los cambios. Inténtalo de nuevo.")).toBeTruthy();
    expect(indicador()).toBe("ninguno");
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
  }, 30_000);

  it.each<[string, Manejador, Manejador, boolean]>([
    ["a change the system takes", () => null, () => true, true],
    ["a change the system refuses", () => {
      throw "permission denied";
    }, () => false, false],
    ["a system that cannot say reads as off", () => null, () => {
      throw "no autostart";
    }, false],
  ])("start with the system shows what the system has after %s", async (_, activar, despues, esperado) => {
    let leido = false;
    const p = instalarPuente({
      listar_carpetas_de_trabajo: () => [],
      "autostart:is_enabled": (a) => {
        if (!leido) {
          leido = true;
          return false;
        }
        return despues(a);
      },
      "autostart:enable": activar,
    });
    montar();
    const interruptor = screen.getByRole("switch", { name: "Iniciar Kav· al encender el equipo" }) as HTMLButtonElement;
    await waitFor(() => expect(interruptor.disabled).toBe(false));
    expect(interruptor.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(interruptor);
    expect(interruptor.disabled).toBe(true);
    await waitFor(() => expect(interruptor.disabled).toBe(false));
    expect(interruptor.getAttribute("aria-checked")).toBe(String(esperado));
    expect(p.de("autostart:enable")).toHaveLength(1);
    expect(p.de("autostart:is_enabled")).toHaveLength(2);
    expect(p.de("update_config")).toHaveLength(0);
  }, 30_000);

  it("start with the system stays off and usable when the first read fails", async () => {
    instalarPuente({
      listar_carpetas_de_trabajo: () => [],
      "autostart:is_enabled": () => {
        throw "no autostart";
      },
    });
    montar();
    const interruptor = screen.getByRole("switch", { name: "Iniciar Kav· al encender el equipo" }) as HTMLButtonElement;
    await waitFor(() => expect(interruptor.disabled).toBe(false));
    expect(interruptor.getAttribute("aria-checked")).toBe("false");
  }, 30_000);
});

const tecla = (code: string, mods: Partial<Pulsacion> = {}): Pulsacion => ({
  code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});

describe("key combinations for the global shortcut", () => {
  it.each<[string, Pulsacion, boolean, string | null]>([
    ["Ctrl+Shift+K elsewhere", tecla("KeyK", { ctrlKey: true, shiftKey: true }), false, "CommandOrControl+Shift+K"],
    ["Ctrl+Shift+K on macOS", tecla("KeyK", { ctrlKey: true, shiftKey: true }), true, "Control+Shift+K"],
    ["Cmd+Space on macOS", tecla("Space", { metaKey: true }), true, "CommandOrControl+Space"],
    ["Meta elsewhere", tecla("Digit7", { metaKey: true }), false, "CommandOrControl+7"],
    ["Cmd+Ctrl+Alt on macOS", tecla("F12", { metaKey: true, ctrlKey: true, altKey: true }), true, "CommandOrControl+Control+Alt+F12"],
    ["Alt alone is enough", tecla("F1", { altKey: true }), false, "Alt+F1"],
    ["Shift alone is not", tecla("KeyA", { shiftKey: true }), false, null],
    ["no modifier", tecla("KeyA"), false, null],
    ["a key outside the set", tecla("Enter", { ctrlKey: true }), false, null],
    ["F13 is outside the set", tecla("F13", { ctrlKey: true }), false, null],
    ["a modifier pressed alone", tecla("ControlLeft", { ctrlKey: true }), false, null],
    ["a numpad digit", tecla("Numpad1", { ctrlKey: true }), false, null],
  ])("%s", (_, p, mac, esperado) => {
    expect(aceleradorDe(p, mac)).toBe(esperado);
  });

  it.each<[string, boolean, string]>([
    ["CommandOrControl+Shift+Space", false, "Ctrl + Mayús + Espacio"],
    ["CommandOrControl+Shift+Space", true, "⌘ + Mayús + Espacio"],
    ["Control+Alt+K", true, "Control + ⌥ + K"],
    ["Alt+F4", false, "Alt + F4"],
  ])("%s is shown (macOS %s) as %s", (acc, mac, visto) => {
    expect(formaVisible(acc, mac, { mayus: "Mayús", espacio: "Espacio" })).toBe(visto);
  });
});

describe("the shortcut recorder", () => {
  const boton = () => screen.getByRole("button", { name: /^Atajo para abrir Kav: / });

  it("applies the combination before storing it, and keeps recording through unusable presses", async () => {
    const p = puente(false, { aplicar_atajo_global: () => null });
    montar();
    expect(boton().textContent).toBe("Ctrl + Mayús + Espacio");
    fireEvent.click(boton());
    expect(boton().textContent).toBe("Pulsa la combinación… (Esc para cancelar)");
    fireEvent.keyDown(boton(), { code: "KeyA", key: "A", shiftKey: true });
    expect(p.de("aplicar_atajo_global")).toHaveLength(0);
    fireEvent.keyDown(boton(), { code: "KeyK", key: "k", ctrlKey: true, altKey: true });
    await waitFor(() => expect(boton().textContent).toBe("Ctrl + Alt + K"));
    expect(p.de("aplicar_atajo_global").map((l) => l.args)).toEqual([{ atajo: "CommandOrControl+Alt+K" }]);
    await waitFor(() => expect(guardadas(p).at(-1)?.atajo_global).toBe("CommandOrControl+Alt+K"));

    // "Quitar" applies the empty text, which leaves no shortcut.
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-atajo-global]")!).getByRole("button", { name: "Quitar" }));
    await waitFor(() => expect(boton().textContent).toBe("Sin atajo"));
    expect(p.de("aplicar_atajo_global").at(-1)?.args).toEqual({ atajo: "" });
    await waitFor(() => expect(guardadas(p).at(-1)?.atajo_global).toBe(""));
  }, 30_000);

  it("a refused combination puts the previous one back and stores nothing", async () => {
    const p = puente(false, {
      aplicar_atajo_global: (a) => {
        if ((a as { atajo: string }).atajo === "CommandOrControl+1")
          throw { kind: "invalid_config", message: "invalid configuration: atajo no disponible: taken" };
        return null;
      },
    });
    montar();
    fireEvent.click(boton());
    fireEvent.keyDown(boton(), { code: "Digit1", key: "1", ctrlKey: true });
    expect(await screen.findByText("Ese atajo no está disponible: puede que otro programa ya lo use.")).toBeTruthy();
    await waitFor(() => expect(p.de("aplicar_atajo_global")).toHaveLength(2));
    expect(p.de("aplicar_atajo_global")[1].args).toEqual({ atajo: "CommandOrControl+Shift+Space" });
    // Still recording, so another combination can be tried.
    expect(boton().textContent).toBe("Pulsa la combinación… (Esc para cancelar)");
    fireEvent.keyDown(boton(), { code: "Escape", key: "Escape" });
    expect(boton().textContent).toBe("Ctrl + Mayús + Espacio");
    await new Promise((r) => setTimeout(r, 600));
    expect(p.de("update_config")).toHaveLength(0);
    expect(screen.queryByText("invalid configuration", { exact: false })).toBeNull();
  }, 30_000);

  it("leaving the button stops recording without applying anything", () => {
    const p = puente(false, { aplicar_atajo_global: () => null });
    montar();
    fireEvent.click(boton());
    fireEvent.blur(boton());
    fireEvent.keyDown(boton(), { code: "KeyK", key: "k", ctrlKey: true });
    expect(p.de("aplicar_atajo_global")).toHaveLength(0);
    expect(boton().textContent).toBe("Ctrl + Mayús + Espacio");
  });
});

describe("work folders", () => {
  it("lists, adds through the picker and removes", async () => {
    let carpetas = [{ id: "c1", nombre: "Facturas", ruta: "/home/ana/Facturas" }];
    const eleccion = diferido<unknown>();
    const p = puente(false, {
      listar_carpetas_de_trabajo: () => carpetas,
      agregar_carpeta_de_trabajo: async () => {
        const r = await eleccion.promesa;
        if (r) carpetas = [...carpetas, r as (typeof carpetas)[number]];
        return r;
      },
      quitar_carpeta_de_trabajo: (a) => {
        carpetas = carpetas.filter((c) => c.id !== (a as { id: string }).id);
        return null;
      },
    });
    montar();
    const fila = await screen.findByText("Facturas");
    expect(within(fila.closest("li")!).getByText("/home/ana/Facturas")).toBeTruthy();
    const anadir = screen.getByRole("button", { name: "Añadir carpeta" });
    fireEvent.click(anadir);
    await waitFor(() => expect((anadir as HTMLButtonElement).disabled).toBe(true));
    eleccion.resolver({ id: "c2", nombre: "Contratos", ruta: "/srv/Contratos" });
    expect(await screen.findByText("/srv/Contratos")).toBeTruthy();
    expect((anadir as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Quitar Facturas" }));
    await waitFor(() => expect(screen.queryByText("Facturas")).toBeNull());
    expect(p.de("quitar_carpeta_de_trabajo")[0].args).toEqual({ id: "c1" });
    expect(screen.getByText("Contratos")).toBeTruthy();
    expect(p.de("update_config")).toHaveLength(0);
  }, 30_000);

  it.each<[string, Manejador, string | null]>([
    ["a cancelled picker shows nothing", () => null, null],
    ["a rejection says so", () => {
      throw { kind: "internal", message: "internal error: selector de carpetas: boom" };
    }, "No se pudo añadir la carpeta."],
  ])("%s", async (_, agregar, aviso) => {
    const p = puente(false, { agregar_carpeta_de_trabajo: agregar });
    montar();
    fireEvent.click(screen.getByRole("button", { name: "Añadir carpeta" }));
    await waitFor(() => expect(p.de("listar_carpetas_de_trabajo").length).toBeGreaterThanOrEqual(aviso ? 1 : 2));
    if (aviso) expect(await screen.findByText(aviso)).toBeTruthy();
    expect(screen.queryByText("boom", { exact: false })).toBeNull();
    expect(screen.queryByRole("listitem")).toBeNull();
  }, 30_000);
});

describe("background logo", () => {
  it.each<[string, string | null]>([
    ["/x/Logo.PNG", "image/png"],
    ["C:\\marca\\logo.svg", "image/svg+xml"],
    ["/x/logo.jpg", null],
    ["/x.png/logo", null],
    ["/x/png", null],
  ])("%s has type %s", (ruta, tipo) => expect(tipoDeLogo(ruta)).toBe(tipo));

  it("measures the bytes from the Base64 text: 3 MB passes, one byte more does not", () => {
    const b64 = (n: number) => Buffer.alloc(n, 7).toString("base64");
    for (const n of [0, 1, 2, 3, 4, 5, 1000]) expect(bytesDeBase64(b64(n))).toBe(n);
    expect(logoDesdeBase64("image/png", b64(TOPE_LOGO_BYTES)).ok).toBe(true);
    expect(logoDesdeBase64("image/png", b64(TOPE_LOGO_BYTES + 1))).toEqual({ ok: false, motivo: "tamano" });
    expect(logoDesdeBase64("image/svg+xml", "PHN2Zz4=")).toEqual({ ok: true, url: "data:image/svg+xml;base64,PHN2Zz4=" });
  });

  it.each<[string, Manejador, Manejador, string | null]>([
    ["a png is stored as a data URL", () => "/x/logo.png", () => "iVBORw0K", null],
    ["another type is refused", () => "/x/logo.gif", () => "R0lG", "Solo se admiten imágenes PNG o SVG"],
    ["a large file is refused", () => "/x/logo.png", () => "A".repeat(((TOPE_LOGO_BYTES + 3) / 3) * 4), "La imagen supera el tamaño máximo (3 MB)"],
    ["a read failure says so", () => "/x/logo.svg", () => {
      throw "No such file or directory (os error 2)";
    }, "No se pudo cargar la imagen"],
  ])("%s", async (_, abrir, leer, aviso) => {
    const p = puente(false, { "dialog:open": abrir, "fs:read_file": leer });
    montar();
    fireEvent.click(screen.getByRole("button", { name: "Elegir imagen…" }));
    if (aviso) {
      expect(await screen.findByText(aviso)).toBeTruthy();
      await new Promise((r) => setTimeout(r, 600));
      expect(p.de("update_config")).toHaveLength(0);
      return;
    }
    await waitFor(() => expect(guardadas(p).at(-1)?.background_logo).toBe("data:image/png;base64,iVBORw0K"));
    expect(document.querySelector("[data-logo-de-fondo=si] img")?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0K");
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-logo-de-fondo]")!).getByRole("button", { name: "Quitar" }));
    await waitFor(() => expect(guardadas(p).at(-1)?.background_logo).toBeNull());
  }, 30_000);
});

describe("palette", () => {
  it("shows the default palette when none is set and stores the choice", async () => {
    const p = puente();
    montar();
    const paleta = screen.getByRole("combobox", { name: "Paleta" }) as HTMLSelectElement;
    expect(paleta.value).toBe("kav");
    expect(within(paleta).getByRole("option", { name: "Azul Ejecutivo" })).toBeTruthy();
    fireEvent.change(paleta, { target: { value: "executive-navy" } });
    await waitFor(() => expect(guardadas(p).at(-1)?.theme_id).toBe("executive-navy"));
    expect(screen.getByText(/Azul marino y pizarra profunda/)).toBeTruthy();
  }, 30_000);
});
