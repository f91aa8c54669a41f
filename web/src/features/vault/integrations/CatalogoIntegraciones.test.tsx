import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { instalarPuente } from "../../../test/bridge";
import type { Servicio } from "./catalog";
import { CatalogoIntegraciones } from "./CatalogoIntegraciones";

configure({ asyncUtilTimeout: 15_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
afterEach(() => vi.useRealTimers());

const gmail = (estado: Servicio["estado"]): Servicio => ({ servicio: "gmail", nombre: "Gmail", categoria: "correo", estado, nivel: "publico", incluida: true });
const lista = (...servicios: Servicio[]) => ({ disponible: true, datos: { servicios, puede_gestionar: true } });
const fila = (id: string) => document.querySelector(`[data-entrada="${id}"]`) as HTMLElement | null;

function pintar(props: Partial<Parameters<typeof CatalogoIntegraciones>[0]> = {}) {
  return render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <CatalogoIntegraciones activo {...props} />
      </ToastProvider>
    </QueryClientProvider>,
  );
}

// The desktop dialog answers with the button the person presses.
const responder = (boton: "si" | "no") => (a: Record<string, unknown> | undefined) => (a!.buttons as string[])[boton === "si" ? 1 : 0];

describe("integrations catalogue", () => {
  it("connects through the browser, waits for the server to report it and hands over the check prompt", async () => {
    let estado: Servicio["estado"] = "desconectado";
    let lecturasTrasConectar = 0;
    const puente = instalarPuente({
      listar_integraciones: () => {
        if (estado === "pendiente" && ++lecturasTrasConectar >= 2) estado = "conectado";
        return lista(gmail(estado));
      },
      "dialog:message": responder("si"),
      conectar_integracion: () => {
        estado = "pendiente";
        return { url: "https://proveedor.example/autorizar?s=gmail" };
      },
      "opener:open_url": () => null,
    });
    const conectado = vi.fn();
    pintar({ onConectado: conectado });
    await waitFor(() => expect(fila("gmail")?.querySelector('[data-accion="conectar"]')).toBeTruthy());
    expect(fila("gmail")!.textContent).toContain("Iniciar sesión");
    expect(fila("gmail")!.querySelector('[data-clave]')).toBeNull();

    fireEvent.click(fila("gmail")!.querySelector('[data-accion="conectar"]')!);
    await screen.findByText("Esperando a que termines en el navegador…");
    expect(puente.de("dialog:message")[0].args).toMatchObject({ title: "Conectar Gmail", kind: "info" });
    expect(puente.de("conectar_integracion")[0].args).toEqual({ servicio: "gmail" });
    expect(puente.de("opener:open_url")[0].args).toEqual({ url: "https://proveedor.example/autorizar?s=gmail" });
    expect((fila("gmail")!.querySelector("button[data-accion]") as HTMLButtonElement).disabled).toBe(true);

    await screen.findByText("Gmail conectado");
    expect(conectado).toHaveBeenCalledTimes(1);
    expect(conectado.mock.calls[0][0]).toContain("Gmail");
    expect(conectado.mock.calls[0][0]).toBe(i18n.t("vault:oauth.verificar.gmail"));
    expect(fila("gmail")!.getAttribute("data-estado")).toBe("conectado");
  }, 40_000);

  it("opens nothing when the person says no or the server hands out an address that is not a web page", async () => {
    let respuesta: "si" | "no" = "no";
    const puente = instalarPuente({
      listar_integraciones: () => lista(gmail("desconectado")),
      "dialog:message": (a) => responder(respuesta)(a),
      conectar_integracion: () => ({ url: "file:///etc/passwd" }),
      "opener:open_url": () => null,
      "shell:open": () => null,
    });
    pintar();
    await waitFor(() => expect(fila("gmail")?.querySelector('[data-accion="conectar"]')).toBeTruthy());
    fireEvent.click(fila("gmail")!.querySelector('[data-accion="conectar"]')!);
    await waitFor(() => expect(puente.de("dialog:message")).toHaveLength(1));
    expect(puente.de("conectar_integracion")).toHaveLength(0);

    respuesta = "si";
    fireEvent.click(fila("gmail")!.querySelector('[data-accion="conectar"]')!);
    await screen.findByText("No se pudo empezar la conexión");
    expect(puente.de("opener:open_url")).toHaveLength(0);
    expect(puente.de("shell:open")).toHaveLength(0);
    expect(fila("gmail")!.getAttribute("data-estado")).toBe("desconectado");
    expect((fila("gmail")!.querySelector('[data-accion="conectar"]') as HTMLButtonElement).disabled).toBe(false);
  }, 30_000);

  it.each([
    ['{"codigo":"plan_insuficiente"}', "Esta integración no está en tu plan. Amplíalo para conectarla."],
    ['{"detail":"solo-titular"}', "Solo la persona titular de la cuenta puede hacerlo"],
    ['{"codigo":"ya-conectado"}', "Gmail ya estaba conectado"],
    ["connection refused", "No se pudo empezar la conexión"],
  ])("a refused connect (%s) is told as such", async (json, aviso) => {
    instalarPuente({
      listar_integraciones: () => lista(gmail("desconectado")),
      "dialog:message": responder("si"),
      conectar_integracion: () => {
        throw { kind: "gateway_response", message: `gateway answered 409: ${json}` };
      },
    });
    pintar();
    await waitFor(() => expect(fila("gmail")?.querySelector('[data-accion="conectar"]')).toBeTruthy());
    fireEvent.click(fila("gmail")!.querySelector('[data-accion="conectar"]')!);
    await screen.findByText(aviso);
    expect((fila("gmail")!.querySelector('[data-accion="conectar"]') as HTMLButtonElement).disabled).toBe(false);
  }, 30_000);

  it("stops waiting after five minutes and says so", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    instalarPuente({
      listar_integraciones: () => lista(gmail("pendiente")),
      "dialog:message": responder("si"),
      conectar_integracion: () => ({ url: "https://proveedor.example/a" }),
      "opener:open_url": () => null,
    });
    pintar();
    await waitFor(() => expect(fila("gmail")?.querySelector('[data-accion="conectar"]')).toBeTruthy());
    fireEvent.click(fila("gmail")!.querySelector('[data-accion="conectar"]')!);
    await screen.findByText("Esperando a que termines en el navegador…");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300_000);
    });
    await screen.findByText("No hemos visto que terminaras la conexión. Si ya lo hiciste, pulsa «Actualizar».");
    expect(screen.queryByText("Esperando a que termines en el navegador…")).toBeNull();
  }, 30_000);

  it("keeps the key templates when sign-in services are missing or failing", async () => {
    instalarPuente({ listar_integraciones: () => ({ disponible: false }) });
    const elegir = vi.fn();
    const { unmount } = pintar({ onElegirClave: elegir });
    await waitFor(() => expect(fila("holded")).toBeTruthy());
    expect(screen.queryByText(/Conecta cuentas de la empresa/)).toBeNull();
    expect(screen.queryByText(/no se pueden conectar servicios/)).toBeNull();
    fireEvent.click(fila("holded")!);
    expect(elegir.mock.calls[0][0].id).toBe("holded");
    unmount();

    instalarPuente({
      listar_integraciones: () => {
        throw { kind: "gateway_response", message: "500" };
      },
    });
    pintar();
    await screen.findByText("Ahora mismo no se pueden conectar servicios iniciando sesión. Los de clave siguen disponibles.");
    expect(fila("stripe")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Buscar servicios…"), { target: { value: "facturacion" } });
    await waitFor(() => expect(fila("holded")).toBeNull());
    expect(fila("stripe")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Buscar servicios…"), { target: { value: "zzz" } });
    await screen.findByText("No hay ningún servicio que coincida con «zzz».");
  }, 30_000);

  it("offers both ways for a service that also has a key template; out of plan with no upgrade link, Conectar tells the plan", async () => {
    const puente = instalarPuente({
      listar_integraciones: () =>
        lista(
          { servicio: "stripe", nombre: "Stripe", categoria: "pagos", estado: "desconectado", nivel: "dinero", incluida: true },
          { servicio: "hubspot", nombre: "HubSpot", categoria: "clientes", estado: "desconectado", incluida: false },
        ),
      "dialog:message": responder("si"),
      // The server's plan refusal, as a bare 402 without a code of its own.
      conectar_integracion: () => Promise.reject({ kind: "gateway_response", message: "gateway returned 402: Payment Required" }),
    });
    const elegir = vi.fn();
    pintar({ onElegirClave: elegir });
    await waitFor(() => expect(fila("stripe")?.querySelector('[data-accion="conectar"]')).toBeTruthy());
    expect(document.querySelectorAll('[data-entrada="stripe"]')).toHaveLength(1);
    expect(fila("stripe")!.querySelector('[aria-label="Antes de publicar o de mover dinero, Kav te pide permiso."]')).toBeTruthy();
    fireEvent.click(fila("stripe")!.querySelector("[data-clave]")!);
    expect(elegir.mock.calls[0][0].id).toBe("stripe");
    expect(fila("hubspot")!.textContent).toContain("Disponible en un plan superior");
    // This build has no panel address, so there is no "Ver planes" to offer: the action is still there.
    expect(fila("hubspot")!.textContent).not.toContain("Ver planes");
    fireEvent.click(fila("hubspot")!.querySelector('[data-accion="conectar"]')!);
    await screen.findByText("Esta integración no está en tu plan. Amplíalo para conectarla.");
    expect(puente.de("conectar_integracion").map((l) => l.args)).toEqual([{ servicio: "hubspot" }]);
    expect((fila("hubspot")!.querySelector('[data-accion="conectar"]') as HTMLButtonElement).disabled).toBe(false);
  }, 30_000);
});
