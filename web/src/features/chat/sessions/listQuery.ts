// The conversation list's query, without the screen: the start asks for it as soon as it
// knows the user is signed in, and the sidebar's query takes over the same entry.
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { SessionSummary } from "../../conversations";

export const consultaListaSesiones = {
  queryKey: CLAVES.sessions,
  queryFn: () => invocar_comando<SessionSummary[]>("list_sessions"),
  // An agent too slow to answer already took the command's whole time: asking again at
  // once only keeps the error from showing.
  retry: (intentos: number, fallo: unknown) => intentos < 3 && normalizarError(fallo).kind !== "timeout",
  meta: { background: true, avisaCaducidad: true },
};
