import { describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../stores/auth";
import { crearClienteDeConsultas } from "./cliente";

const fallar = (e: unknown) => () => Promise.reject(e);

describe("server-state cache failure hooks", () => {
  // A refused sign-in goes to the renewal rule (renew once, else sign out); a background query
  // too, since the renewal's own check decides whether the agent really dropped the sign-in.
  it.each([
    ["unauthorized", false, true],
    ["missing_api_key", false, true],
    ["unauthorized", true, true],
    ["gateway_unreachable", false, false],
  ])("a query failing with %s (background %s) asks to renew the sign-in: %s", async (kind, background, sale) => {
    const sesionCaducada = vi.fn().mockResolvedValue(false);
    useAuthStore.setState({ sesionCaducada });
    const cliente = crearClienteDeConsultas();
    await cliente
      .fetchQuery({ queryKey: ["q", kind, background], queryFn: fallar({ kind, message: "x" }), retry: false, meta: { background } })
      .catch(() => {});
    expect(sesionCaducada).toHaveBeenCalledTimes(sale ? 1 : 0);
  });

  it("a renewed sign-in reads every query again", async () => {
    useAuthStore.setState({ sesionCaducada: vi.fn().mockResolvedValue(true) });
    const cliente = crearClienteDeConsultas();
    const invalidar = vi.spyOn(cliente, "invalidateQueries");
    await cliente.fetchQuery({ queryKey: ["m"], queryFn: fallar({ kind: "unauthorized", message: "x" }), retry: false }).catch(() => {});
    await vi.waitFor(() => expect(invalidar).toHaveBeenCalledWith());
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

  it("a failed change with unauthorized asks to renew the sign-in", async () => {
    const sesionCaducada = vi.fn().mockResolvedValue(false);
    useAuthStore.setState({ sesionCaducada });
    const cliente = crearClienteDeConsultas();
    await cliente
      .getMutationCache()
      .build(cliente, { mutationFn: fallar({ kind: "unauthorized", message: "x" }) })
      .execute(undefined)
      .catch(() => {});
    expect(sesionCaducada).toHaveBeenCalledTimes(1);
  });

  it("defaults: fresh for 5 s, two retries but none for a refused sign-in, no refetch on focus", () => {
    const q = crearClienteDeConsultas().getDefaultOptions().queries!;
    expect(q).toMatchObject({ staleTime: 5000, refetchOnWindowFocus: false });
    const retry = q.retry as (n: number, e: unknown) => boolean;
    expect([retry(0, { kind: "gateway_unreachable" }), retry(1, { kind: "x" }), retry(2, { kind: "x" })]).toEqual([true, true, false]);
    expect(retry(0, { kind: "unauthorized", message: "" })).toBe(false);
  });
});
