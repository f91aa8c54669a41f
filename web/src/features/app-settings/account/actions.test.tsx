import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter, Route, Routes, useParams } from "react-router-dom";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { useAuthStore } from "../../../platform/stores/auth";
import { instalarPuente, type Manejador } from "../../../test/bridge";
import type { EventoActividad, PaginaActividad } from "./activity";
import AccionesDeKav from "./AccionesDeKav";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
beforeEach(() => {
  useAuthStore.setState({ authed: true, username: "ana.garcia" });
});

function Envoltorio({ children }: { children: ReactNode }) {
  return (
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>{children}</ToastProvider>
    </QueryClientProvider>
  );
}

const accion = (id: string, datos: Record<string, unknown> | null, extra: Partial<EventoActividad> = {}): EventoActividad => ({
  id,
  ts: 1_797_500_000,
  tipo: "accion_externa",
  datos,
  ...extra,
});

const abrir = async () => fireEvent.click(await screen.findByRole("button", { name: "Lo que ha hecho Kav" }));
const linea = (id: string) => document.querySelector<HTMLElement>(`[data-accion-kav="${id}"]`)!;
const bloque = () => document.querySelector('[data-bloque-cuenta="acciones-kav"]');

describe("what the assistant did outside the app", () => {
  it("fetches only once opened, names each action by its verb and service, and pages back", async () => {
    const puente = instalarPuente({
      leer_actividad: (a) =>
        a!.cursor == null
          ? {
              eventos: [
                accion("a1", { herramienta: "GMAIL_SEND_EMAIL", servicio: "Gmail", objetivo: "cliente@example.com" }, { nombre: "Ana" }),
                accion("a2", { herramienta: "SLACK_POST_MESSAGE", servicio: "Slack", resultado: "error" }),
                // A record missing most of what a full one carries.
                accion("a3", null),
                accion("a4", { herramienta: "SEND_EMAIL", servicio: 7 }),
              ],
              siguiente: 9,
            }
          : { eventos: [accion("a5", { herramienta: "calendar_create_event", servicio: "Google Calendar" })] },
    });
    render(
      <Envoltorio>
        <AccionesDeKav />
      </Envoltorio>,
    );
    expect(screen.getByText(/con el destino pero nunca el contenido/)).toBeTruthy();
    expect(puente.de("leer_actividad")).toHaveLength(0);
    await abrir();
    await waitFor(() => expect(linea("a1")).toBeTruthy());

    expect(linea("a1").textContent).toContain("Envió · Gmail");
    expect(within(linea("a1")).getByText("cliente@example.com")).toBeTruthy();
    expect(linea("a1").textContent).toMatch(/ · Ana/);
    expect(linea("a1").textContent).not.toContain("no salió bien");
    expect(linea("a2").textContent).toContain("Publicó · Slack");
    expect(within(linea("a2")).getByText("no salió bien").className).toContain("text-red");
    expect(linea("a3").textContent).toContain("Actuó");
    expect(linea("a3").textContent).not.toContain("·");
    // A verb at the start of the name is not one; a service that is not text is left out.
    expect(linea("a4").textContent).toContain("Actuó");
    expect(linea("a4").textContent).not.toContain("· 7");

    fireEvent.click(screen.getByRole("button", { name: "Ver anteriores" }));
    await waitFor(() => expect(linea("a5")).toBeTruthy());
    expect(linea("a5").textContent).toContain("Creó · Google Calendar");
    expect(puente.de("leer_actividad").map((l) => l.args)).toEqual([
      { cursor: null, limite: 50, tipo: "accion_externa" },
      { cursor: 9, limite: 50, tipo: "accion_externa" },
    ]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Ver anteriores" })).toBeNull());
  }, 30_000);

  it.each<[string, Manejador, string | null]>([
    ["a server without the record hides the block", () => null, null],
    ["nothing done yet", (): PaginaActividad => ({ eventos: [] }), "Kav todavía no ha hecho nada fuera de la aplicación."],
    ["a failed read", () => {
      throw { kind: "gateway_response", message: "gateway returned 500: boom" };
    }, "No se pudo cargar la actividad. Prueba otra vez."],
  ])("%s", async (_, leer, esperado) => {
    instalarPuente({ leer_actividad: leer });
    render(
      <Envoltorio>
        <AccionesDeKav />
      </Envoltorio>,
    );
    await abrir();
    if (esperado === null) await waitFor(() => expect(bloque()).toBeNull());
    else {
      expect(await screen.findByText(esperado)).toBeTruthy();
      expect(bloque()).toBeTruthy();
      expect(screen.queryByText(/boom/)).toBeNull();
    }
  }, 30_000);

  it("\"Ver conversación\" closes the settings and opens that conversation", async () => {
    instalarPuente({
      leer_actividad: () => ({
        eventos: [
          accion("a1", { herramienta: "GMAIL_SEND_EMAIL", servicio: "Gmail" }, { session_id: "ses-42" }),
          accion("a2", { herramienta: "GMAIL_SEND_EMAIL", servicio: "Gmail" }),
        ],
      }),
    });
    let cerrada = 0;
    function Conversacion() {
      return <p>conversación {useParams().id}</p>;
    }
    render(
      <Envoltorio>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route path="/settings" element={<AccionesDeKav cerrar={() => (cerrada += 1)} />} />
            <Route path="/chat/:id" element={<Conversacion />} />
          </Routes>
        </MemoryRouter>
      </Envoltorio>,
    );
    await abrir();
    await waitFor(() => expect(linea("a2")).toBeTruthy());
    expect(within(linea("a2")).queryByRole("button", { name: "Ver conversación" })).toBeNull();
    fireEvent.click(within(linea("a1")).getByRole("button", { name: "Ver conversación" }));
    expect(await screen.findByText("conversación ses-42")).toBeTruthy();
    expect(cerrada).toBe(1);
  }, 30_000);
});
