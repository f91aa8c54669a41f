import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { invocar_comando } from "../../platform/ipc/client";
import { CLAVES } from "../../platform/query/client";

export interface DatosPersonalizacion {
  identidad: Record<string, unknown>;
  preferencias: Record<string, unknown>;
  reglas?: Record<string, unknown>;
  permisos: { puede_editar: boolean };
  logo: unknown;
  [k: string]: unknown;
}

export interface RespuestaDisponible<T> {
  disponible: boolean;
  datos: T | null;
}

type Respuesta = RespuestaDisponible<DatosPersonalizacion>;

/**
 * What a save leaves in the cached record: the server may answer with the object itself or
 * wrap it ({ok, identidad}); without a usable object the sent one stands.
 */
function guardado(respuesta: unknown, clave: string, enviado: Record<string, unknown>): Record<string, unknown> {
  const esObjeto = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
  if (!esObjeto(respuesta)) return enviado;
  if (esObjeto(respuesta[clave])) return respuesta[clave];
  return "ok" in respuesta ? enviado : respuesta;
}

/** The query, apart from the screens: the start asks for it before the chat screen is in. */
export const consultaPersonalizacion = {
  queryKey: CLAVES.personalizacion,
  queryFn: () => invocar_comando<Respuesta>("get_personalizacion"),
  staleTime: 60_000,
  retry: 1,
};

export function usePersonalizacion(habilitado = true) {
  const cliente = useQueryClient();
  const consulta = useQuery({ ...consultaPersonalizacion, enabled: habilitado });

  const reemplazar = (cambio: (d: DatosPersonalizacion) => DatosPersonalizacion) =>
    cliente.setQueryData<Respuesta>(CLAVES.personalizacion, (r) => (r && r.datos ? { ...r, datos: cambio(r.datos) } : r));

  const guardarIdentidad = useMutation({
    mutationFn: (identidad: Record<string, unknown>) =>
      invocar_comando<Record<string, unknown>>("guardar_identidad", { identidad }),
    onSuccess: (r, enviada) => reemplazar((d) => ({ ...d, identidad: guardado(r, "identidad", enviada) })),
  });
  const guardarPreferencias = useMutation({
    mutationFn: (preferencias: Record<string, unknown>) =>
      invocar_comando<Record<string, unknown>>("guardar_preferencias", { preferencias }),
    onSuccess: (r, enviadas) => reemplazar((d) => ({ ...d, preferencias: guardado(r, "preferencias", enviadas) })),
  });
  const subirLogo = useMutation({
    mutationFn: (ruta: string) => invocar_comando<{ logo: unknown }>("subir_logo", { ruta }),
    onSuccess: (r) => reemplazar((d) => ({ ...d, logo: r?.logo })),
  });

  const r = consulta.data;
  return {
    disponible: !!(r && r.disponible === true && r.datos),
    datos: r?.datos ?? null,
    cargando: consulta.isLoading,
    error: consulta.error,
    consulta,
    guardarIdentidad,
    guardarPreferencias,
    subirLogo,
  };
}
