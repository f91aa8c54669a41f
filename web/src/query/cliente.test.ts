import { describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../stores/auth";
import { crearClienteDeConsultas } from "./cliente";

const fallar = (e: unknown) => () => Promise.reject(e);

describe("server-state cache failure hooks", () => {
  it.each([
    ["unauthorized", false, true],
    ["missing_api_key", false, true],
    ["unauthorized", true, false],
    ["gateway_unreachable", false, false],
  ])("a query failing with %s (background %s) signs out: %s", async (kind, background, sale) => {
    const logout = vi.fn().mockResolvedValue(undefined);
    useAuthStore.setState({ logout });
    const cliente = crearClienteDeConsultas();
    await cliente
      .fetchQuery({ queryKey: ["q", kind, background], queryFn: fallar({ kind, message: "x" }), retry: false, meta: { background } })
      .catch(() => {});
    expect(logout).toHaveBeenCalledTimes(sale ? 1 : 0);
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

  it("a failed change with unauthorized signs out", async () => {
    const logout = vi.fn().mockResolvedValue(undefined);
    useAuthStore.setState({ logout });
    const cliente = crearClienteDeConsultas();
    await cliente
      .getMutationCache()
      .build(cliente, { mutationFn: fallar({ kind: "unauthorized", message: "x" }) })
      .execute(undefined)
      .catch(() => {});
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it("defaults: fresh for 5 s, two retries, no refetch on focus", () => {
    const q = crearClienteDeConsultas().getDefaultOptions().queries!;
    expect(q).toMatchObject({ staleTime: 5000, retry: 2, refetchOnWindowFocus: false });
  });
});
