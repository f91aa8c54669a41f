// The files a conversation's messages name, leaving out the memory the agent recalled into a
// turn, and the same over every listed conversation for the file center.
import { archivosEnTexto, fileNameOf, type ArchivoAgente } from "../../conversations";
import { stripMemoryContext } from "../engine/messageText";

export function collectSessionFiles(
  mensajes: { content: string }[],
  sessionId: string,
  mapa: Map<string, ArchivoAgente> = new Map(),
): Map<string, ArchivoAgente> {
  for (const m of mensajes)
    for (const ruta of archivosEnTexto(stripMemoryContext(m.content ?? ""))) {
      if (!mapa.has(ruta)) mapa.set(ruta, { path: ruta, name: fileNameOf(ruta), sessionId });
    }
  return mapa;
}

/**
 * Every listed conversation's files, read by at most `trabajadores` at a time taking the next one
 * in list order; the conversation read first names a shared file, one that cannot be read is skipped.
 */
export async function recogerDeTodas(
  sesiones: string[],
  leerMensajes: (sessionId: string) => Promise<{ content: string }[]>,
  trabajadores = 6,
): Promise<ArchivoAgente[]> {
  const mapa = new Map<string, ArchivoAgente>();
  let siguiente = 0;
  const trabajador = async () => {
    while (siguiente < sesiones.length) {
      const id = sesiones[siguiente++];
      try {
        collectSessionFiles(await leerMensajes(id), id, mapa);
      } catch {
        /* a conversation that cannot be read adds nothing */
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(trabajadores, sesiones.length) }, trabajador));
  return [...mapa.values()];
}

export const claveTodas = (ids: string[]) => ["all-sessions-files", [...ids].sort().join(",")] as const;
