// The runtime status as the start asks for it, with the conversation list, before the
// chat screen's module is in; the screen's own query (conexion.ts) takes over the entry.
import { invocar_comando } from "../ipc/cliente";
import { CLAVES } from "../query/cliente";

export const consultaEstadoRuntime = {
  queryKey: CLAVES.runtimeStatus,
  queryFn: () => invocar_comando<unknown>("runtime_status"),
  retry: 3,
  meta: { background: true },
};
