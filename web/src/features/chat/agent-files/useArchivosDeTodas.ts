// The all-conversations file list, owned by the chat screen and read while the file center is open.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import type { SessionSummary } from "../../conversations";
import type { Message } from "../engine/types";
import { invocar_comando } from "../../../platform/ipc/client";
import { claveTodas, recogerDeTodas } from "./sessionFiles";

const leerMensajes = (sessionId: string) => invocar_comando<Message[]>("list_messages", { sessionId });

export function useArchivosDeTodas(abierto: boolean, sesiones: SessionSummary[] | undefined) {
  const ids = useMemo(() => (sesiones ?? []).map((s) => s.id), [sesiones]);
  return useQuery({
    queryKey: claveTodas(ids),
    queryFn: () => recogerDeTodas(ids, leerMensajes),
    enabled: abierto && ids.length > 0,
    staleTime: 60_000,
    meta: { background: true },
  });
}
