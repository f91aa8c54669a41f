// The plan's monthly consumption: the shared query, the warnings at 80 % and 95 % (each
// at most once per person and month on this computer) and the exhausted state.
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { CLAVES } from "../../../platform/query/client";
import { useAuthStore } from "../../../platform/stores/auth";

export interface Cuota {
  porcentaje: number | null;
  ilimitado?: boolean;
}

export const UMBRALES_AVISO = [80, 95] as const;

/** The answer worth showing: none for no answer, an unlimited plan or an unknown percentage. */
export function cuotaVisible(r: unknown): (Cuota & { porcentaje: number }) | null {
  if (!r || typeof r !== "object") return null;
  const c = r as Cuota;
  if (c.ilimitado === true || typeof c.porcentaje !== "number" || !Number.isFinite(c.porcentaje)) return null;
  return c as Cuota & { porcentaje: number };
}

export function useCuota() {
  const authed = useAuthStore((s) => s.authed);
  const q = useQuery({
    queryKey: CLAVES.cuota,
    queryFn: () => invocar_comando<Cuota | null>("leer_cuota"),
    enabled: authed,
    staleTime: 4 * 60_000,
    refetchInterval: 5 * 60_000,
    retry: 1,
    meta: { background: true },
  });
  return cuotaVisible(q.data);
}

/** "red" from 95 %, "amber" from 80 %, else the accent. */
export function tonoDeConsumo(porcentaje: number): "rojo" | "ambar" | "acento" {
  if (porcentaje >= 95) return "rojo";
  if (porcentaje >= 80) return "ambar";
  return "acento";
}

export const anchoDeBarra = (porcentaje: number) => Math.min(100, Math.max(0, porcentaje));

/**
 * The threshold to announce now, or null: nothing at 100 % or more (the banner speaks
 * then), nothing below 80 %, nothing already announced this month. Stores what it returns.
 */
export function avisoDeCuotaPendiente(porcentaje: number | null, usuario: string | null, ahora: Date): number | null {
  if (porcentaje == null || !usuario || !(porcentaje < 100)) return null;
  const umbral = [...UMBRALES_AVISO].reverse().find((u) => porcentaje >= u);
  if (umbral === undefined) return null;
  const clave = CLAVES_LOCALES.avisosCuota(usuario, ahora.getFullYear(), ahora.getMonth() + 1);
  const anunciado = Number(leerLocal(clave) ?? "0");
  if (Number.isFinite(anunciado) && anunciado >= umbral) return null;
  escribirLocal(clave, String(umbral));
  return umbral;
}

/** Shows the month's warning toast when the consumption crosses a threshold. */
export function useAvisosCuota(mostrar: (porcentaje: number) => void) {
  const cuota = useCuota();
  const usuario = useAuthStore((s) => s.username);
  const porcentaje = cuota?.porcentaje ?? null;
  useEffect(() => {
    if (avisoDeCuotaPendiente(porcentaje, usuario, new Date()) !== null) mostrar(Math.floor(porcentaje!));
    // `mostrar` is a fresh closure each render; the warning depends on the figures alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [porcentaje, usuario]);
}
