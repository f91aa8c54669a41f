// The pending actions' countdowns: whole seconds, refreshed every second, and every card on one
// tick, so two cards cost the page one frame a second, not two.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import "../../../platform/i18n";
import { leerAccionesPendientes, useAccionesPendientesStore, type AccionPendiente } from "../pending-actions/pendingActions";
import { useAuthStore } from "../../../platform/stores/auth";
import { instalarPuente } from "../../../test/bridge";
import { fijarReloj, RelojManual } from "../engine/clock";
import PanelAccionesPendientes, { cuentaAtras } from "./PanelAccionesPendientes";

const accion = (id: string, caduca: number): AccionPendiente => ({
  id,
  servicios: ["correo"],
  herramientas: ["enviar"],
  objetivo: null,
  contenido: [],
  solicitante: "ana",
  dinero: false,
  caduca,
});

const cuentas = () => [...document.querySelectorAll("[data-cuenta-atras]")].map((e) => e.textContent);

afterEach(() => {
  fijarReloj(null);
  useAccionesPendientesStore.setState({ pendientes: [], peticiones: [] });
});

describe("the pending actions' countdowns", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [-5000, "0:00"],
    [1499, "0:01"],
    [59_600, "1:00"],
    [185_000, "3:05"],
  ])("%d ms left read %s", (ms, texto) => expect(cuentaAtras(ms)).toBe(texto));

  it("count down together on one timer and leave none behind", () => {
    const reloj = new RelojManual();
    fijarReloj(reloj);
    instalarPuente({ leer_yo: () => ({ rol: "member" }) });
    useAuthStore.setState({ authed: true, username: "ana" });
    const t0 = reloj.ahora();
    useAccionesPendientesStore.setState({ pendientes: [accion("a", t0 + 90_000)] });
    const { unmount } = render(
      <QueryClientProvider client={new QueryClient()}>
        <PanelAccionesPendientes />
      </QueryClientProvider>,
    );
    expect(cuentas()).toEqual(["1:30"]);
    const conUna = reloj.enEspera;

    act(() => reloj.avanzar(400));
    act(() => useAccionesPendientesStore.setState((s) => ({ pendientes: [...s.pendientes, accion("b", t0 + 30_000)] })));
    expect(cuentas()).toEqual(["1:30", "0:30"]);
    expect(reloj.enEspera).toBe(conUna);

    act(() => reloj.avanzar(600));
    expect(cuentas()).toEqual(["1:29", "0:29"]);
    act(() => reloj.avanzar(20_000));
    expect(cuentas()).toEqual(["1:09", "0:09"]);

    // The countdown's second goes with the panel; the expiry sweep belongs to the list and goes
    // when the list is empty.
    unmount();
    expect(reloj.enEspera).toBe(1);
    act(() => useAccionesPendientesStore.setState({ pendientes: [] }));
    expect(reloj.enEspera).toBe(0);
  });

  it("expired actions leave with no panel on screen (the welcome screen, another route)", () => {
    const reloj = new RelojManual();
    fijarReloj(reloj);
    const t0 = reloj.ahora();
    useAccionesPendientesStore.setState({ pendientes: [accion("pronto", t0 + 3_000), accion("luego", t0 + 60_000)] });
    reloj.avanzar(4_000);
    expect(useAccionesPendientesStore.getState().pendientes.map((a) => a.id)).toEqual(["luego"]);
    reloj.avanzar(60_000);
    expect(useAccionesPendientesStore.getState().pendientes).toEqual([]);
    expect(reloj.enEspera).toBe(0);
  });
});

describe("the pending actions at rest", () => {
  it("a poll that answers what the cards show changes no element; a second changes only the countdowns' text", async () => {
    const reloj = new RelojManual();
    fijarReloj(reloj);
    useAuthStore.setState({ authed: true, username: "ana" });
    // As the server answers: the time left in whole seconds, counted down between readings.
    const leida = (id: string, caducaEn: number, objetivo = "Factura de enero") => ({
      id,
      servicios: ["gmail"],
      herramientas: ["GMAIL_SEND_EMAIL"],
      solicitante: "ana",
      objetivo,
      caduca_en: caducaEn,
    });
    let respuesta = [leida("a", 60), leida("b", 125)];
    instalarPuente({ leer_yo: () => ({ rol: "owner" }), leer_acciones_pendientes: () => respuesta });
    await act(() => leerAccionesPendientes());
    const { unmount } = render(
      <QueryClientProvider client={new QueryClient()}>
        <PanelAccionesPendientes />
      </QueryClientProvider>,
    );
    // The owner's reading settles first (the cards then offer "always").
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Siempre" })).toHaveLength(2));
    expect(cuentas()).toEqual(["1:00", "2:05"]);
    const cambios: MutationRecord[] = [];
    const obs = new MutationObserver((l) => cambios.push(...l));
    obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const leer = () => [...cambios, ...obs.takeRecords()].splice(0);
    const dentroDe = (m: MutationRecord) => (m.target.nodeType === 1 ? (m.target as Element) : m.target.parentElement)?.closest("[data-cuenta-atras]");

    // 400 ms later the server counts 59 and 124 s: the cards' 59.6 and 124.6 s, read again.
    act(() => reloj.avanzar(400));
    respuesta = [leida("a", 59), leida("b", 124)];
    await act(() => leerAccionesPendientes());
    expect(leer()).toEqual([]);
    expect(cuentas()).toEqual(["1:00", "2:05"]);

    // The second's tick: the texts change, and nothing outside them.
    act(() => reloj.avanzar(600));
    const tic = leer();
    expect(cuentas()).toEqual(["0:59", "2:04"]);
    expect(tic.length).toBeGreaterThan(0);
    expect(tic.filter((m) => !dentroDe(m))).toEqual([]);

    // A changed action is drawn again.
    respuesta = [leida("a", 59), leida("b", 124, "Factura de febrero")];
    await act(() => leerAccionesPendientes());
    expect(leer().length).toBeGreaterThan(0);
    expect(document.querySelector("[data-accion=b]")?.textContent).toContain("Factura de febrero");
    obs.disconnect();
    unmount();
  });
});

describe("the pending actions' open sound", () => {
  it("plays once per new batch, not again when another screen draws the panel", async () => {
    const { sonidos } = await import("../../../platform/sonidos");
    const abiertos: number[] = [];
    const original = sonidos.open;
    sonidos.open = () => abiertos.push(1);
    try {
      instalarPuente({ leer_yo: () => ({ rol: "member" }) });
      useAuthStore.setState({ authed: true, username: "ana" });
      const lejos = Date.now() + 600_000;
      useAccionesPendientesStore.setState({ pendientes: [accion("sonido-1", lejos), accion("sonido-2", lejos)] });
      const panel = () =>
        render(
          <QueryClientProvider client={new QueryClient()}>
            <PanelAccionesPendientes />
          </QueryClientProvider>,
        );
      // The welcome screen, then a conversation, then back: the same two actions.
      panel().unmount();
      panel().unmount();
      const ultimo = panel();
      expect(abiertos).toHaveLength(1);
      act(() => useAccionesPendientesStore.setState((s) => ({ pendientes: [...s.pendientes, accion("sonido-3", lejos)] })));
      expect(abiertos).toHaveLength(2);
      ultimo.unmount();
    } finally {
      sonidos.open = original;
    }
  });
});
