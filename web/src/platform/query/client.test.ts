import { QueryObserver } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { instalarPuente } from "../../test/bridge";
import { useAuthStore } from "../stores/auth";
import { crearClienteDeConsultas } from "./client";

const fallar = (e: unknown) => () => Promise.reject(e);
const inicial = useAuthStore.getState();

beforeEach(() => {
  useAuthStore.setState({ ...inicial, authed: true, username: "ana" }, true);
});

/** Runs a query as a screen does (the cache's default retries), until it settles. */
async function observar(cliente: ReturnType<typeof crearClienteDeConsultas>, opciones: Record<string, unknown>) {
  const obs = new QueryObserver(cliente, { retryDelay: 0, ...opciones } as never);
  const fin = new Promise<void>((listo) =>
    obs.subscribe((r) => {
      if (r.status !== "pending" && r.fetchStatus === "idle") listo();
    }),
  );
  await fin;
  obs.destroy();
}

describe("server-state cache failure hooks", () => {
  it.each([
    ["unauthorized", false, true],
    ["missing_api_key", false, true],
    ["unauthorized", true, false],
    ["missing_api_key", true, false],
    ["gateway_unreachable", false, false],
  ])("a query failing with %s (background %s) signs out: %s", async (kind, background, sale) => {
    const p = instalarPuente({ logout: () => null });
    const cliente = crearClienteDeConsultas();
    const consulta = vi.fn(fallar({ kind, message: "x" }));
    await observar(cliente, { queryKey: ["q", kind, background], queryFn: consulta, meta: { background } });
    // Two retries after the first failure before the hooks decide, but for a refused sign-in,
    // which is the agent's answer: the sign-in screen comes at the first refusal.
    expect(consulta).toHaveBeenCalledTimes(kind === "unauthorized" ? 1 : 3);
    expect(p.de("logout")).toHaveLength(sale ? 1 : 0);
    expect(useAuthStore.getState()).toMatchObject(sale ? { authed: false, motivoSalida: "caducada" } : { authed: true });
  });

  it("background refusals, however many, never sign out nor ask the native side", async () => {
    const p = instalarPuente({ logout: () => null, current_session: () => null, is_authenticated: () => false });
    const cliente = crearClienteDeConsultas();
    for (const clave of ["sessions", "runtime-status", "aviso-equipo"]) {
      for (let i = 0; i < 3; i++) {
        await observar(cliente, { queryKey: [clave, i], queryFn: fallar({ kind: "unauthorized", message: "x" }), retry: false, meta: { background: true } });
      }
    }
    expect(p.llamadas).toEqual([]);
    expect(useAuthStore.getState().authed).toBe(true);
  });

  it("the conversation list refused through all its retries ends the sign-in and says why; other kinds do not", async () => {
    for (const [kind, sale] of [["unauthorized", true], ["missing_api_key", false], ["timeout", false]] as const) {
      useAuthStore.setState({ ...inicial, authed: true, username: "ana" }, true);
      const p = instalarPuente({ logout: () => null });
      const cliente = crearClienteDeConsultas();
      const consulta = vi.fn(fallar({ kind, message: "x" }));
      await observar(cliente, { queryKey: ["sessions"], queryFn: consulta, retry: 3, meta: { background: true, avisaCaducidad: true } });
      expect(consulta, kind).toHaveBeenCalledTimes(4);
      expect(p.de("logout"), kind).toHaveLength(sale ? 1 : 0);
      expect(useAuthStore.getState(), kind).toMatchObject(sale ? { authed: false, motivoSalida: "caducada", ultimoUsuario: "ana" } : { authed: true });
    }
  });

  it("any failure mentioning aviso_pendiente refetches the team notice, even in the background", async () => {
    const cliente = crearClienteDeConsultas();
    const aviso = vi.fn(async () => ({ aceptado: false }));
    await cliente.fetchQuery({ queryKey: ["aviso-equipo", "es"], queryFn: aviso });
    const invalidar = vi.spyOn(cliente, "invalidateQueries");
    await cliente
      .fetchQuery({ queryKey: ["otra"], queryFn: fallar({ kind: "gateway_response", message: "gateway returned 428: aviso_pendiente" }), retry: false, meta: { background: true } })
      .catch(() => {});
    expect(invalidar).toHaveBeenCalledWith({ queryKey: ["aviso-equipo"] });
  });

  it.each([
    ["unauthorized", 1],
    ["missing_api_key", 1],
    ["io", 0],
  ])("a failed change with %s signs out %i time(s)", async (kind, veces) => {
    const p = instalarPuente({ logout: () => null });
    const cliente = crearClienteDeConsultas();
    await cliente
      .getMutationCache()
      .build(cliente, { mutationFn: fallar({ kind, message: "x" }) })
      .execute(undefined)
      .catch(() => {});
    await vi.waitFor(() => expect(p.de("logout")).toHaveLength(veces));
  });

  it("defaults: fresh for 5 s, two retries but for a refused sign-in, no refetch on focus", () => {
    const q = crearClienteDeConsultas().getDefaultOptions().queries!;
    expect(q).toMatchObject({ staleTime: 5000, refetchOnWindowFocus: false });
    const reintenta = q.retry as (n: number, e: unknown) => boolean;
    expect([0, 1, 2].map((n) => reintenta(n, { kind: "gateway_unreachable", message: "x" }))).toEqual([true, true, false]);
    expect(reintenta(0, { kind: "unauthorized", message: "x" })).toBe(false);
  });
});
