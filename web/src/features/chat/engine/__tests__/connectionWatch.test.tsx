// The connection poll answers every few seconds. The chat screen must render again only when
// what it shows changes, while the lost/found notices count the answers of an outage.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../../../../platform/i18n";
import { ToastProvider } from "../../../../ui/toast/ToastProvider";
import { instalarPuente } from "../../../../test/bridge";
import { AvisosDeConexion, useVigilanciaConexion } from "../connection";
import { MotorChat } from "../core";

describe("the connection watch of the chat screen", () => {
  it("renders the screen again only when reachability changes, and tells a steady outage at its second unreachable answer", async () => {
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

    const titulo = i18n.t("chat:topbar.disconnectedTitle");
    const avisos = () => screen.queryAllByText(titulo).length;
    const caer = async () => {
      respuesta = { status: { api_reachable: false, api_message: "gateway is not reachable" } };
      await otraVez();
      // The query tells its observers on a later task than the answer.
      await waitFor(() => expect(vistos.at(-1)).toBe(false));
    };
    const volver = async () => {
      respuesta = { status: { api_reachable: true } };
      await otraVez();
      await waitFor(() => expect(vistos.at(-1)).toBe(true));
    };

    // One unreachable answer between two good ones is a blip: no notice.
    await caer();
    await volver();
    expect(avisos()).toBe(0);

    // An agent that stays down answers the same every time: the second such answer is the
    // second unreachable evaluation and tells it, once however long the outage lasts; the screen
    // itself renders only when reachability changed.
    await caer();
    const caido = vistos.length;
    expect(avisos()).toBe(0);
    await otraVez();
    await waitFor(() => expect(avisos()).toBe(1));
    for (let i = 0; i < 3; i++) await otraVez();
    expect(avisos()).toBe(1);
    expect(vistos.length).toBe(caido);
  });
});
