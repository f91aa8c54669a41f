// The server's sign-in integrations, with connecting and disconnecting.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { DatosIntegraciones } from "./catalog";

interface RespuestaDisponible<T> {
  disponible: boolean;
  datos?: T;
}

export function useIntegraciones(habilitado: boolean, sondeando = false) {
  const cliente = useQueryClient();
  const consulta = useQuery({
    queryKey: CLAVES.integracionesOauth,
    queryFn: () => invocar_comando<RespuestaDisponible<DatosIntegraciones>>("listar_integraciones"),
    enabled: habilitado,
    staleTime: 15_000,
    retry: 1,
    refetchInterval: sondeando ? 3_000 : false,
  });
  const conectar = useMutation({
    mutationFn: (servicio: string) => invocar_comando<{ url?: unknown }>("conectar_integracion", { servicio }),
  });
  const desconectar = useMutation({
    mutationFn: (servicio: string) => invocar_comando<null>("desconectar_integracion", { servicio }),
    onSuccess: () => cliente.invalidateQueries({ queryKey: CLAVES.integracionesOauth }),
  });
  const r = consulta.data;
  const disponible = !!r?.disponible && r.datos !== undefined && r.datos !== null;
  return {
    disponible,
    datos: disponible ? (r!.datos as DatosIntegraciones) : undefined,
    cargando: consulta.isLoading,
    error: consulta.error,
    recargar: () => consulta.refetch(),
    conectar: conectar.mutateAsync,
    desconectar: desconectar.mutateAsync,
  };
}
