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
});
