// The runtime status query: the start asks for it with the conversation list, before the
// chat screen's module is in, and the screen's poll (conexion.ts) goes on with the same entry.
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { RespuestaRuntime } from "./connection";

export const consultaEstadoRuntime = {
  queryKey: CLAVES.runtimeStatus,
  queryFn: () => invocar_comando<RespuestaRuntime>("runtime_status"),
  retry: 3,
  meta: { background: true },
};
