// The connection poll answers every few seconds. The chat screen must render again only when
// what it shows changes, while the lost/found notices still count every answer.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { ToastProvider } from "../../components/toast/ToastProvider";
import { instalarPuente } from "../../test/puente";
import { AvisosDeConexion, useVigilanciaConexion } from "../conexion";
import { MotorChat } from "../motor";

describe("the connection watch of the chat screen", () => {
  it("renders the screen again only when reachability changes, and still notices a drop", async () => {
    await i18n.changeLanguage("es");
    let respuesta = { status: { api_reachable: true } };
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

    respuesta = { status: { api_reachable: false } };
    await otraVez();
    // The query tells its observers on a later task than the answer.
    await waitFor(() => expect(vistos.at(-1)).toBe(false));
    expect(screen.queryByText(i18n.t("chat:topbar.disconnectedTitle"))).toBeNull();
    // The same answer again is the second unreachable evaluation: the notice comes, the
    // screen has nothing new to show.
    const caido = vistos.length;
    await otraVez();
    expect(await screen.findByText(i18n.t("chat:topbar.disconnectedTitle"))).toBeTruthy();
    expect(vistos.length).toBe(caido);
  });
});
