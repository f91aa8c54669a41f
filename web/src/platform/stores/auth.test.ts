import { beforeEach, describe, expect, it, vi } from "vitest";
import { registrarPorUsuario } from "../userRegistry";
import { diferido, instalarPuente } from "../../test/bridge";
import { useAuthStore } from "./auth";

const inicial = useAuthStore.getState();
const vaciar = vi.fn();
registrarPorUsuario({ clear: vaciar });

beforeEach(() => {
  useAuthStore.setState(inicial, true);
  vaciar.mockClear();
});

const fallo = (kind: string, message: string) => () => {
  throw { kind, message };
};

describe("sign-in store: login", () => {
  it("signs in, empties the per-user data and drops the last session", async () => {
    localStorage.setItem("kav_last_active_session", "s-1");
    const p = instalarPuente({ login: () => ({ username: "ana", gateway_key_obtained: false }) });
    expect(await useAuthStore.getState().login("ana", "x", true)).toBe(true);
    expect(p.de("login")[0].args).toEqual({ username: "ana", password: "x", remember: true });
    expect(useAuthStore.getState()).toMatchObject({ authed: true, username: "ana", gatewayKeyObtained: false, loading: false });
    expect(vaciar).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("kav_last_active_session")).toBeNull();
  });

  it.each([
    ["a blocked location, whatever the kind", fallo("gateway_response", 'gateway returned 403: {"codigo":"ip_no_permitida"}'), /^Tu empresa solo permite/],
    ["a refused password", fallo("unauthorized", "authentication required"), /^Verifica tu usuario y contraseña$/],
    ["an unreachable agent", fallo("gateway_unreachable", "gateway is not reachable: x"), /^gateway is not reachable: x$/],
    ["a failure without message", fallo("internal", ""), /^No se pudo iniciar sesión$/],
  ])("%s leaves the right text", async (_, login, texto) => {
    instalarPuente({ login });
    expect(await useAuthStore.getState().login("ana", "x", false)).toBe(false);
    const s = useAuthStore.getState();
    expect(s.authed).toBe(false);
    expect(s.loading).toBe(false);
    expect(s.error).toMatch(texto);
  });

  it("refuses a second sign-in while one runs", async () => {
    const d = diferido<unknown>();
    const p = instalarPuente({ login: () => d.promesa });
    const primera = useAuthStore.getState().login("ana", "x", false);
    expect(await useAuthStore.getState().login("ana", "x", false)).toBe(false);
    d.resolver({ username: "ana" });
    expect(await primera).toBe(true);
    expect(p.de("login")).toHaveLength(1);
  });

  it.each([
    ["sin_agente", /no tiene un Agente de IA/],
    ["cancelado", /^No se ha completado el inicio de sesión en el navegador\.$/],
    ["timeout", /^Se acabó el tiempo/],
    ["unauthorized", /^No se ha podido entrar con VantoREL/],
    ["io", /^io error: x$/],
  ])("panel sign-in failing with %s", async (kind, texto) => {
    const p = instalarPuente({ login_vantorel: fallo(kind, "io error: x") });
    expect(await useAuthStore.getState().loginVantorel(true)).toBe(false);
    expect(useAuthStore.getState().error).toMatch(texto);
    expect(p.de("login_vantorel")[0].args).toEqual({
      remember: true,
      textos: {
        titulo: "Ya puedes volver a Kav",
        cuerpo: "Has entrado con tu cuenta de VantoREL. Puedes cerrar esta pestaña.",
        error: "No se ha podido entrar. Vuelve a Kav e inténtalo otra vez.",
      },
    });
  });
});

describe("sign-in store: session checks", () => {
  it("a live check asked before a sign-in cannot undo it", async () => {
    const vivo = diferido<boolean>();
    instalarPuente({ is_authenticated: () => vivo.promesa, login: () => ({ username: "ana" }) });
    const check = useAuthStore.getState().checkLive();
    await useAuthStore.getState().login("ana", "x", false);
    vivo.resolver(false);
    await check;
    expect(useAuthStore.getState().authed).toBe(true);
  });

  it("a live check while signing in is skipped", async () => {
    const d = diferido<unknown>();
    const p = instalarPuente({ login: () => d.promesa, is_authenticated: () => false });
    const login = useAuthStore.getState().login("ana", "x", false);
    await useAuthStore.getState().checkLive();
    expect(p.de("is_authenticated")).toHaveLength(0);
    d.resolver({ username: "ana" });
    await login;
  });

  it("a live check answering false signs out and drops the last session only when someone was in", async () => {
    instalarPuente({ is_authenticated: () => false });
    localStorage.setItem("kav_last_active_session", "s");
    await useAuthStore.getState().checkLive();
    expect(localStorage.getItem("kav_last_active_session")).toBe("s");
    useAuthStore.setState({ authed: true, username: "ana" });
    await useAuthStore.getState().checkLive();
    expect(useAuthStore.getState()).toMatchObject({ authed: false, username: null });
    expect(localStorage.getItem("kav_last_active_session")).toBeNull();
  });

  it("check: another user empties the per-user data but keeps the last session; none clears all", async () => {
    localStorage.setItem("kav_last_active_session", "s");
    let respuesta: unknown = { username: "luis", gateway_key_obtained: true };
    instalarPuente({ current_session: () => respuesta });
    useAuthStore.setState({ authed: true, username: "ana" });
    await useAuthStore.getState().check();
    expect(useAuthStore.getState()).toMatchObject({ authed: true, username: "luis", gatewayKeyObtained: true });
    expect(vaciar).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("kav_last_active_session")).toBe("s");

    await useAuthStore.getState().check();
    expect(vaciar).toHaveBeenCalledTimes(1);

    respuesta = null;
    await useAuthStore.getState().check();
    expect(useAuthStore.getState().authed).toBe(false);
    expect(localStorage.getItem("kav_last_active_session")).toBeNull();
  });

  it("a failing session check counts as signed out", async () => {
    instalarPuente({ current_session: fallo("gateway_unreachable", "x") });
    useAuthStore.setState({ authed: true, username: "ana" });
    await useAuthStore.getState().check();
    expect(useAuthStore.getState().authed).toBe(false);
  });

  it("logout signs out even when the command fails, and does nothing when signed out", async () => {
    const p = instalarPuente({ logout: fallo("gateway_unreachable", "x") });
    await useAuthStore.getState().logout();
    expect(p.de("logout")).toHaveLength(0);
    useAuthStore.setState({ authed: true, username: "ana" });
    await useAuthStore.getState().logout();
    expect(p.de("logout")).toHaveLength(1);
    expect(useAuthStore.getState()).toMatchObject({ authed: false, username: null, loading: false });
  });
});

describe("sign-in store: connections", () => {
  it("loads groups, and marks them loaded even when the list fails", async () => {
    instalarPuente({ list_endpoint_groups: () => ({ groups: [{ id: "a" }], active_group_id: "a" }) });
    await useAuthStore.getState().loadGroups();
    expect(useAuthStore.getState()).toMatchObject({ groupsLoaded: true, activeGroupId: "a" });
    useAuthStore.setState({ groupsLoaded: false });
    instalarPuente({ list_endpoint_groups: fallo("io", "x") });
    await useAuthStore.getState().loadGroups();
    expect(useAuthStore.getState()).toMatchObject({ groupsLoaded: true, activeGroupId: "a" });
  });

  it("saving a refused group yields null with the server's sentence", async () => {
    instalarPuente({ save_endpoint_group: fallo("invalid_config", "Falta el nombre de la conexión") });
    expect(await useAuthStore.getState().saveGroup({ id: "" } as never)).toBeNull();
    expect(useAuthStore.getState().error).toBe("Falta el nombre de la conexión");
  });
});

describe("sign-in store: an expired sign-in", () => {
  it("signs out at once, says why and keeps who it was; a sign-in the user asks for clears the reason", async () => {
    const p = instalarPuente({ logout: () => null, login: () => ({ username: "ana" }) });
    useAuthStore.setState({ authed: true, username: "ana" });
    await useAuthStore.getState().sesionCaducada();
    expect(p.de("logout")).toHaveLength(1);
    expect(p.de("current_session")).toHaveLength(0);
    expect(useAuthStore.getState()).toMatchObject({ authed: false, username: null, motivoSalida: "caducada", ultimoUsuario: "ana" });
    expect(vaciar).toHaveBeenCalledTimes(1);

    await useAuthStore.getState().sesionCaducada();
    expect(p.de("logout")).toHaveLength(1);
    await useAuthStore.getState().login("ana", "x", false);
    expect(useAuthStore.getState().motivoSalida).toBeNull();
  });

  it.each([
    ["a live check answering false", (s: ReturnType<typeof useAuthStore.getState>) => s.checkLive(), { is_authenticated: () => false }],
    ["a session check finding none", (s: ReturnType<typeof useAuthStore.getState>) => s.check(), { current_session: () => null }],
  ])("%s while signed in is an expiry too", async (_, accion, puente) => {
    instalarPuente(puente);
    useAuthStore.setState({ authed: true, username: "ana" });
    await accion(useAuthStore.getState());
    expect(useAuthStore.getState()).toMatchObject({ authed: false, motivoSalida: "caducada", ultimoUsuario: "ana" });
  });

  it("a refusal after the agent was away is a restarted agent that forgot the sign-in, until the next sign-in", async () => {
    const p = instalarPuente({ logout: () => null, login: () => ({ username: "ana" }) });
    useAuthStore.setState({ authed: true, username: "ana" });
    useAuthStore.getState().notarAgenteAusente();
    await useAuthStore.getState().sesionCaducada();
    expect(p.de("logout")).toHaveLength(1);
    expect(useAuthStore.getState()).toMatchObject({ authed: false, motivoSalida: "olvidada", ultimoUsuario: "ana" });
    // A new sign-in starts with no outage behind it.
    await useAuthStore.getState().login("ana", "x", false);
    await useAuthStore.getState().sesionCaducada();
    expect(useAuthStore.getState().motivoSalida).toBe("caducada");
    // An absence noticed while signed out belongs to no sign-in.
    useAuthStore.getState().notarAgenteAusente();
    await useAuthStore.getState().login("ana", "x", false);
    await useAuthStore.getState().sesionCaducada();
    expect(useAuthStore.getState().motivoSalida).toBe("caducada");
  });

  it.each([
    ["well before the end the dashboard gave it", 2 * 86_400_000, "desconocida"],
    ["after that end", -60_000, "caducada"],
  ])("a refusal with no outage seen, %s, is worded by that end", async (_, falta, motivo) => {
    const expira = new Date(Date.now() + falta).toISOString().replace(/\.\d+Z$/, ".123456789Z");
    instalarPuente({ logout: () => null, login: () => ({ username: "ana", expires_at: expira }) });
    await useAuthStore.getState().login("ana", "x", true);
    await useAuthStore.getState().sesionCaducada();
    expect(useAuthStore.getState().motivoSalida).toBe(motivo);
  });

  it("a sign-out the user asks for gives no reason, but the name is still offered", async () => {
    instalarPuente({ logout: () => null });
    useAuthStore.setState({ authed: true, username: "ana", motivoSalida: "caducada" });
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ authed: false, motivoSalida: null, ultimoUsuario: "ana" });
  });
});
