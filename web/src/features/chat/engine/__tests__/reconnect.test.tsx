// "Reconectar" with the agent down: each attempt asks once, ends, and says that it failed; the
// queries' own retries (and their waits) are not part of a manual attempt.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../../../../platform/i18n";
import { ToastProvider } from "../../../../ui/toast/ToastProvider";
import { instalarPuente } from "../../../../test/bridge";
import { TarjetaSinConexion } from "../../components/Conexion";
import { useListaSesiones, usePerfiles } from "../../sessions/useSesiones";
import { useVigilanciaConexion } from "../connection";
import { MotorChat } from "../core";

configure({ asyncUtilTimeout: 20_000 });

describe("a manual reconnect while the agent is down", () => {
  it("ends after one read of each query, with the offline card and a word, every time", async () => {
    await i18n.changeLanguage("es");
    const caido = () => {
      throw { kind: "network", message: "gateway is not reachable: connection refused" };
    };
    const puente = instalarPuente({
      runtime_status: () => ({ status: { api_reachable: false, api_message: "gateway is not reachable" } }),
      list_sessions: caido,
      list_profiles: caido,
      streams_en_marcha: () => [],
    });
    // The queries keep the retries they have in the program (the sessions' and profiles' three).
    const cliente = new QueryClient();
    const motor = new MotorChat();
    function Pantalla() {
      const v = useVigilanciaConexion(motor);
      useListaSesiones();
      usePerfiles();
      return <TarjetaSinConexion alcanzable={v.alcanzable} reconectando={v.reconectando} reconectar={v.reconectar} />;
    }
    render(
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <Pantalla />
        </ToastProvider>
      </QueryClientProvider>,
    );
    await screen.findByText("Reconectar");
    // Each toast told, counted as it appears (a toast leaves after a few seconds).
    const titulo = i18n.t("chat:topbar.reconnectFailedTitle");
    let dichos = 0;
    new MutationObserver((cambios) => {
      for (const c of cambios)
        for (const n of c.addedNodes) if (n instanceof HTMLElement && n.textContent?.includes(titulo)) dichos++;
    }).observe(document.body, { childList: true, subtree: true });
    // The screen's own reads have given up before the user asks.
    await expect.poll(() => cliente.getQueryState(["sessions"])?.status, { timeout: 30_000 }).toBe("error");
    await expect.poll(() => cliente.getQueryState(["profiles"])?.status, { timeout: 30_000 }).toBe("error");

    for (let intento = 1; intento <= 2; intento++) {
      const antes = { s: puente.de("list_sessions").length, p: puente.de("list_profiles").length };
      fireEvent.click(screen.getByText("Reconectar"));
      expect(await screen.findByText("Reconectando…")).toBeTruthy();
      // The attempt ends: the button offers it again and the card stays.
      await screen.findByText("Reconectar");
      expect(document.querySelector("[data-sin-conexion]")).not.toBeNull();
      await expect.poll(() => dichos).toBe(intento);
      expect(puente.de("list_sessions").length - antes.s).toBe(1);
      expect(puente.de("list_profiles").length - antes.p).toBe(1);
    }
  }, 90_000);
});
