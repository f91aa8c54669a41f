// The conversation list's query, without the screen: the start asks for it as soon as it
// knows the user is signed in, and the sidebar's query takes over the same entry.
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { SessionSummary } from "../../conversations";

export const consultaListaSesiones = {
  queryKey: CLAVES.sessions,
  queryFn: () => invocar_comando<SessionSummary[]>("list_sessions"),
  // An agent too slow to answer already took the command's whole time: asking again at
  // once only keeps the error from showing. A refused sign-in is the agent's answer, not a
  // failure to get one: asked again it only keeps the user from hearing it.
  retry: (intentos: number, fallo: unknown) => intentos < 3 && !["timeout", "unauthorized"].includes(normalizarError(fallo).kind),
  meta: { background: true, avisaCaducidad: true },
};
