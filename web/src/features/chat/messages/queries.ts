// The messages query of one conversation, shared by the list and the sidebar's prefetch.
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import type { Message } from "../engine/types";
import { normalizeMessages } from "./text";

export const POR_PAGINA = 60;
export const FRESCO_MS = 60_000;

export const leerMensajes = async (sessionId: string, offset = 0, limit = POR_PAGINA): Promise<Message[]> =>
  normalizeMessages(await invocar_comando<Message[]>("list_messages", offset ? { sessionId, limit, offset } : { sessionId, limit }));

/** An older page is asked for with the oldest message held, which it must reach, on top. */
export const POR_PAGINA_ANTERIOR = POR_PAGINA + 1;

export const opcionesMensajes = (sessionId: string) => ({
  queryKey: CLAVES.messages(sessionId),
  queryFn: () => leerMensajes(sessionId),
  staleTime: FRESCO_MS,
});
