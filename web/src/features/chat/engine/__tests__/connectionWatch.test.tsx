// The connection poll answers every few seconds. The chat screen must render again only when
// what it shows changes, while the lost/found notices count the answers of an outage.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import i18n from "../../../../platform/i18n";
import { ToastProvider } from "../../../../ui/toast/ToastProvider";
import { instalarPuente } from "../../../../test/bridge";
import { AvisosDeConexion, useVigilanciaConexion } from "../connection";
import { MotorChat } from "../core";
import { CLAVES } from "../../../../platform/query/client";
import { PantallaEntrada, TarjetaSinConexion } from "../../components/Conexion";

// The screen's providers around what a test renders.
const conPantalla = (cliente: QueryClient, hijos: ReactNode) =>
  render(
    <QueryClientProvider client={cliente}>
      <ToastProvider>{hijos}</ToastProvider>
    </QueryClientProvider>,
  );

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
    conPantalla(cliente, <><Pantalla /><AvisosDeConexion motor={motor} /></>);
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

  it("tells in the offline card whether the agent had answered since the start, without rendering the screen when that turns true", async () => {
    await i18n.changeLanguage("es");
    instalarPuente({ runtime_status: () => ({ status: { api_reachable: false, api_message: "gateway is not reachable" } }) });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const motor = new MotorChat();
    let vistas = 0;
    function Pantalla() {
      vistas++;
      useVigilanciaConexion(motor);
      return <TarjetaSinConexion alcanzable={false} reconectando={false} reconectar={() => {}} motor={motor} />;
    }
    conPantalla(cliente, <Pantalla />);
    await screen.findByText(i18n.t("chat:topbar.offlineHintInicio"));
    await waitFor(() => expect(motor.almacen.getState().runtime.leido).toBe(true));
    const antes = vistas;
    // The engine hears of an answer from the agent (the screen's own reading stays as it was).
    act(() => motor.fijarRuntime({ leido: true, alcanzable: true, mensaje: null }));
    expect(motor.almacen.getState().alcanzadoAntes).toBe(true);
    act(() => motor.fijarRuntime({ leido: true, alcanzable: false, mensaje: "gateway is not reachable" }));
    expect(await screen.findByText(i18n.t("chat:topbar.offlineHint"))).toBeTruthy();
    expect(screen.queryByText(i18n.t("chat:topbar.offlineHintInicio"))).toBeNull();
    expect(vistas).toBe(antes);
  });

  it("draws no entry cover when the agent's answer and the conversations are in as the screen opens, and covers the screen until they are otherwise", async () => {
    await i18n.changeLanguage("es");
    const abrir = (cliente: QueryClient) => {
      const motor = new MotorChat();
      const vistos: boolean[] = [];
      const cubierta: boolean[] = [];
      function Pantalla() {
        const { primeraCarga } = useVigilanciaConexion(motor);
        vistos.push(primeraCarga);
        return <PantallaEntrada visible={primeraCarga} />;
      }
      // Whether the cover is in the document at each commit, as the first frame would draw it.
      const obs = new MutationObserver(() => cubierta.push(!!document.querySelector("[data-pantalla-entrada]")));
      obs.observe(document.body, { subtree: true, childList: true });
      const r = conPantalla(cliente, <Pantalla />);
      cubierta.push(!!document.querySelector("[data-pantalla-entrada]"));
      return { motor, vistos, cubierta, fin: () => (obs.disconnect(), r.unmount()) };
    };
    instalarPuente({ runtime_status: () => ({ status: { api_reachable: true } }), list_sessions: () => [] });

    // The start read both before the screen's module was in.
    const listo = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    listo.setQueryData(CLAVES.runtimeStatus, { status: { api_reachable: true } });
    listo.setQueryData(["sessions"], []);
    const a = abrir(listo);
    await act(async () => {});
    expect(a.vistos.length).toBeGreaterThan(0);
    expect(a.vistos.every((v) => !v)).toBe(true);
    expect(a.cubierta.every((v) => !v)).toBe(true);
    expect(a.motor.estado.primeraCarga).toBe(false);
    // Nor does the engine's own flag, cleared as the screen mounts, render the screen again.
    expect(a.vistos.length).toBe(1);
    a.fin();

    // Nothing read yet: the cover is on until the answer and the list are in.
    const vacio = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const b = abrir(vacio);
    expect(b.vistos[0]).toBe(true);
    expect(b.cubierta[0]).toBe(true);
    vacio.setQueryData(["sessions"], []);
    await waitFor(() => expect(b.vistos.at(-1)).toBe(false));
    expect(b.motor.estado.primeraCarga).toBe(false);
    b.fin();
  });
});
