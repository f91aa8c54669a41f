import { act, render, waitFor } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import i18n, { applyLanguage } from "../../platform/i18n";
import { useAuthStore } from "../../platform/stores/auth";
import { instalarPuente } from "../../test/bridge";
import { useWorkspaceTray, useWorkspaceTrayStore } from "./tray";

beforeAll(async () => {
  await i18n.changeLanguage("es");
});
beforeEach(() => useWorkspaceTrayStore.setState({ pending: null }));
afterEach(async () => {
  applyLanguage("es");
  await i18n.changeLanguage("es");
});

let ruta = "";
function Sonda({ enabled = true }: { enabled?: boolean }) {
  useWorkspaceTray(enabled);
  ruta = useLocation().pathname;
  return null;
}

describe("tray requests", () => {
  it.each([
    ["new", true, "new"],
    ["new", false, "open"],
    ["open", false, "open"],
  ] as const)("%s while signed in=%s is kept as %s", (kind, authed, queda) => {
    useWorkspaceTrayStore.getState().request(kind, authed);
    expect(useWorkspaceTrayStore.getState().take()).toBe(queda);
    expect(useWorkspaceTrayStore.getState().take()).toBeNull();
  });

  it("labels the items in the interface language and takes a request made before the page listened", async () => {
    useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
    let guardada: string | null = "new";
    const p = instalarPuente({
      configure_workspace_tray: () => null,
      take_workspace_tray_request: () => {
        const r = guardada;
        guardada = null;
        return r;
      },
    });
    render(
      <MemoryRouter initialEntries={["/settings"]}>
        <Sonda />
      </MemoryRouter>,
    );
    await waitFor(() => expect(useWorkspaceTrayStore.getState().pending).toBe("new"));
    await waitFor(() => expect(ruta).toBe("/chat"));
    expect(p.de("configure_workspace_tray")[0].args).toEqual({ openLabel: "Abrir Espacios", newLabel: "Nueva página" });
    act(() => void applyLanguage("en"));
    await waitFor(() => expect(p.de("configure_workspace_tray").at(-1)?.args).toEqual({ openLabel: "Open Spaces", newLabel: "New page" }));
  });

  it("signed out or another account: a pending new page only opens the workspace", async () => {
    useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
    instalarPuente({ configure_workspace_tray: () => null, take_workspace_tray_request: () => null });
    render(
      <MemoryRouter initialEntries={["/chat"]}>
        <Sonda />
      </MemoryRouter>,
    );
    act(() => useWorkspaceTrayStore.getState().request("new", true));
    act(() => useAuthStore.setState({ username: "luis" }));
    await waitFor(() => expect(useWorkspaceTrayStore.getState().pending).toBe("open"));
    act(() => useWorkspaceTrayStore.getState().request("new", true));
    act(() => useAuthStore.setState({ authed: false }));
    await waitFor(() => expect(useWorkspaceTrayStore.getState().pending).toBe("open"));
  });
});
