// What the gateway says it can do; the screens offer a button only when its feature is not
// switched off there.
import { useQuery } from "@tanstack/react-query";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";

export interface Capacidades {
  features: Record<string, unknown>;
  [k: string]: unknown;
}

export const CAPACIDADES_POR_DEFECTO: Capacidades = {
  features: { session_resources: true, session_chat: true, session_chat_streaming: true, session_fork: true, skills_api: true },
};

/** True unless the feature is exactly false. */
export function tieneCapacidad(caps: Capacidades | null | undefined, nombre: string): boolean {
  const features = caps && typeof caps === "object" && caps.features && typeof caps.features === "object" ? caps.features : CAPACIDADES_POR_DEFECTO.features;
  return features[nombre] !== false;
}

/** The query, apart from the screens: the start asks for it before the chat screen is in. */
export const consultaCapacidades = {
  queryKey: CLAVES.gatewayCapabilities,
  queryFn: () => invocar_comando<Capacidades>("gateway_capabilities"),
  staleTime: 60_000,
  retry: 1,
  meta: { background: true },
};

export function useCapacidadesGateway(habilitado = true) {
  const query = useQuery({ ...consultaCapacidades, enabled: habilitado });
  const caps = query.data && typeof query.data === "object" ? query.data : CAPACIDADES_POR_DEFECTO;
  return { query, caps, has: (nombre: string) => tieneCapacidad(caps, nombre) };
}
