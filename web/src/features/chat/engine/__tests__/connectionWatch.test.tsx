// The connection poll answers every few seconds. The chat screen must render again only when
// what it shows changes, and the lost/found notices count changes, not answers.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../../../../platform/i18n";
import { ToastProvider } from "../../../../ui/toast/ToastProvider";
import { instalarPuente } from "../../../../test/bridge";
import { AvisosDeConexion, useVigilanciaConexion } from "../connection";
import { MotorChat } from "../core";

describe("the connection watch of the chat screen", () => {
  it("renders the screen again only when reachability changes, and counts changes, not answers, toward the notice", async () => {
    await i18n.changeLanguage("es");
    let respuesta: { status: { api_reachable: boolean; api_message?: string } } = { status: { api_reachable: true } };
    const puente = instalarPuente({ runtime_status: () => respuesta });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const motor = new MotorChat();
    const vistos: boolean[] = [];
    function Pantalla() {
      vistos.push(useVigilanciaConexion(motor).alcanzable);
      return null;
    }
    render(
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <Pantalla />
          <AvisosDeConexion motor={motor} />
        </ToastProvider>
      </QueryClientProvider>,
    );
    await waitFor(() => expect(vistos.at(-1)).toBe(true));
    act(() => motor.almacen.setState({ primeraCarga: false }));
    const otraVez = () => act(() => cliente.refetchQueries({ queryKey: ["runtime-status"], exact: true }));

    const antes = vistos.length;
    for (let i = 0; i < 4; i++) await otraVez();
    expect(puente.de("runtime_status").length).toBeGreaterThanOrEqual(5);
    expect(vistos.length).toBe(antes);

    respuesta = { status: { api_reachable: false, api_message: "gateway is not reachable" } };
    await otraVez();
    // The query tells its observers on a later task than the answer.
    await waitFor(() => expect(vistos.at(-1)).toBe(false));
    // A steady outage is one evaluation, however many answers say so: no notice yet.
    const caido = vistos.length;
    for (let i = 0; i < 3; i++) await otraVez();
    expect(vistos.length).toBe(caido);
    expect(screen.queryByText(i18n.t("chat:topbar.disconnectedTitle"))).toBeNull();
    // The probe's message changing is the second unreachable evaluation: the notice comes.
    respuesta = { status: { api_reachable: false, api_message: "gateway is not reachable: timed out" } };
    await otraVez();
    expect(await screen.findByText(i18n.t("chat:topbar.disconnectedTitle"))).toBeTruthy();
    expect(vistos.slice(caido).every((v) => v === false)).toBe(true);
  });
});
