// The conversation list's and the agent's profiles' queries, without the screen: the start
// asks for them as soon as it knows the user is signed in, and the screen's queries take over
// the same entries.
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { Perfil, SessionSummary } from "../../conversations";

export const consultaListaSesiones = {
  queryKey: CLAVES.sessions,
  queryFn: () => invocar_comando<SessionSummary[]>("list_sessions"),
  // An agent too slow to answer already took the command's whole time: asking again at
  // once only keeps the error from showing. A refused sign-in is the agent's answer, not a
  // failure to get one: asked again it only keeps the user from hearing it.
  retry: (intentos: number, fallo: unknown) => intentos < 3 && !["timeout", "unauthorized"].includes(normalizarError(fallo).kind),
  meta: { background: true, avisaCaducidad: true },
};

// The profiles name the agent on the chat screen's first frame: an answer that came in after it
// would render the whole screen again while that frame is being drawn.
export const consultaPerfiles = {
  queryKey: CLAVES.profiles,
  queryFn: () => invocar_comando<Perfil[]>("list_profiles"),
  retry: 3,
};
