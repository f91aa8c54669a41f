// The start loads its first screen's module while the start's reads are still out: the
// screen the last start opened on, or the tour on a first start.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { diferido, instalarPuente } from "../test/bridge";

const cargadas: string[] = [];
const VISTAS = {
  onboarding: "../features/onboarding/OnboardingView",
  login: "../features/onboarding/LoginView",
  chat: "../features/chat/ChatView",
  settings: "../features/app-settings/SettingsView",
  avatar: "../features/avatar-window/AvatarWidgetView",
};

const CLAVE = "kav:pantalla-probable";

function puenteCon(config: ReturnType<typeof diferido<unknown>>, sesion: unknown) {
  return instalarPuente({
    get_config: () => config.promesa,
    current_session: () => sesion,
    list_endpoint_groups: () => ({ groups: [], active_id: null }),
    is_authenticated: () => sesion !== null,
  });
}

// The page's modules are imported first: the screen's loading is what the tests wait for,
// not a cold import of the whole page.
async function arrancador() {
  const { arrancar } = await import("./App");
  return arrancar;
}

const conRecorrido = (visto: boolean) => ({ ui: { onboarding_visto: visto } });

beforeEach(() => {
  // Each test starts a fresh page: new modules, and screen modules that note their loading.
  vi.resetModules();
  cargadas.length = 0;
  for (const [nombre, ruta] of Object.entries(VISTAS))
    vi.doMock(ruta, () => {
      cargadas.push(nombre);
      return { default: () => null };
    });
  localStorage.clear();
});
afterEach(() => localStorage.clear());

describe("the start's first screen", () => {
  it.each([
    ["the tour on a first start", null, "/", "onboarding"],
    ["the screen the last start opened on", "chat", "/", "chat"],
    ["the sign-in", "login", "/chat", "login"],
    ["an unknown stored name: the tour", "__proto__", "/", "onboarding"],
    ["the floating avatar window by its route, whatever was stored", "chat", "/avatar-widget", "avatar"],
  ])("starts loading %s before the configuration is read", async (_caso, guardada, ruta, esperada) => {
    if (guardada !== null) localStorage.setItem(CLAVE, guardada);
    const config = diferido<unknown>();
    puenteCon(config, null);
    const arrancar = await arrancador();
    const fin = arrancar(ruta);
    // The configuration is never answered before this holds, however long the load takes.
    await vi.waitFor(() => expect(cargadas).toEqual([esperada]), { timeout: 10_000 });
    config.resolver(conRecorrido(true));
    await fin;
  });

  it.each([
    ["the tour when it was not seen", conRecorrido(false), null, "onboarding"],
    ["the sign-in without a session", conRecorrido(true), null, "login"],
    ["the chat with a session", conRecorrido(true), { username: "ana" }, "chat"],
  ])("remembers %s for the next start and loads it", async (_caso, config, sesion, esperada) => {
    localStorage.setItem(CLAVE, "settings");
    const lectura = diferido<unknown>();
    puenteCon(lectura, sesion);
    const arrancar = await arrancador();
    const fin = arrancar("/chat");
    lectura.resolver(config);
    await fin;
    expect(localStorage.getItem(CLAVE)).toBe(esperada);
    expect(cargadas).toContain(esperada);
  });

  // Each answer that came in after the chat screen mounted rendered the whole screen again
  // while its first frame was being drawn: what that frame shows is asked for with its module.
  it.each([
    ["signed in, the chat screen's first reads", { username: "ana" }, true],
    ["signed out, none of them", null, false],
  ])("asks, %s, into the cache the screen reads", async (_caso, sesion, pedidas) => {
    const { QueryClient } = await import("@tanstack/react-query");
    const { CLAVES } = await import("../platform/query/client");
    const lectura = diferido<unknown>();
    const puente = instalarPuente({
      get_config: () => lectura.promesa,
      current_session: () => sesion,
      list_endpoint_groups: () => ({ groups: [], active_id: null }),
      is_authenticated: () => sesion !== null,
      list_sessions: () => [],
      runtime_status: () => ({ status: { api_reachable: true } }),
      list_profiles: () => [{ id: "p", name: "Brisa", active: true }],
      gateway_capabilities: () => ({ features: { session_fork: false } }),
      get_personalizacion: () => ({ datos: { identidad: { nombre: "Brisa" } } }),
      get_tags_state: () => ({ tags: [{ id: "t1", name: "Ventas", color: "blue", icon: "tag" }], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: ["s1"] }),
    });
    const { useTagsStore } = await import("../features/conversations/tags/useTagsStore");
    const cliente = new QueryClient();
    const arrancar = await arrancador();
    const fin = arrancar("/chat", cliente);
    lectura.resolver(conRecorrido(true));
    await fin;
    const comandos = ["list_sessions", "runtime_status", "list_profiles", "gateway_capabilities", "get_personalizacion", "get_tags_state"];
    if (pedidas) {
      await vi.waitFor(() => expect(comandos.map((c) => puente.de(c).length)).toEqual([1, 1, 1, 1, 1, 1]));
      await vi.waitFor(() => expect(useTagsStore.getState().pinnedSessionIds).toEqual(["s1"]));
      await vi.waitFor(() =>
        expect([CLAVES.profiles, CLAVES.gatewayCapabilities, CLAVES.personalizacion].map((k) => cliente.getQueryState(k)?.status)).toEqual([
          "success",
          "success",
          "success",
        ]),
      );
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect(comandos.map((c) => puente.de(c).length)).toEqual([0, 0, 0, 0, 0, 0]);
    }
  });
});
