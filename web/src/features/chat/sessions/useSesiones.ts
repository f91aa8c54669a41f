// The conversation list, the agent's profile, and creating and renaming conversations.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef } from "react";
import { useNavigate } from "react-router-dom";
import { useTranslation } from "react-i18next";
import { motorChat } from "../engine/core";
import { useChat } from "../engine/useChat";
import { useToast } from "../../../ui/toast/ToastProvider";
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { sonidos } from "../../../platform/sonidos";
import { trasElArranque } from "../../../platform/firstScreen";
import { opcionesMensajes } from "../messages/queries";
import { historialEnCalma } from "../../../ui/shared/overlayStack";
import { CLAVES } from "../../../platform/query/client";
import type { Perfil, SessionSummary } from "../../conversations";
import { consultaListaSesiones, consultaPerfiles } from "./listQuery";
import { useComposerPuente } from "../composer/composerBridge";

export const MS_LISTA_ACTIVA = 8000;
export const MS_LISTA_QUIETA = 30000;
export const MS_SEGUNDA_COMPROBACION = 1500;
const PREBUSQUEDA = 8;

export function useListaSesiones() {
  const hayLocal = useChat((e) => Object.values(e.runStates).some((r) => r.runId !== null));
  return useQuery({
    ...consultaListaSesiones,
    refetchInterval: (q) => (hayLocal || (q.state.data ?? []).some((s) => s.is_active) ? MS_LISTA_ACTIVA : MS_LISTA_QUIETA),
    refetchOnWindowFocus: true,
  });
}

export const PERFIL_POR_DEFECTO: Perfil = { id: "default", name: "Ostrel", active: true };

export function perfilActivo(perfiles: Perfil[] | undefined): Perfil {
  const p = perfiles?.find((x) => x.active) ?? perfiles?.[0];
  return p && p.name ? p : PERFIL_POR_DEFECTO;
}

const SIN_RESPUESTA_MS = 10_000;

export function usePerfiles() {
  return useQuery({
    ...consultaPerfiles,
    refetchOnWindowFocus: true,
    // The stand-in for an agent that did not answer is asked again soon, not kept as its answer.
    refetchInterval: (q) => (q.state.data?.some((p) => p.sin_respuesta) ? SIN_RESPUESTA_MS : false),
  });
}

/**
 * The first conversations of each new list have their messages read ahead, one after the other;
 * a newer list stops the loop. A conversation whose message count or last activity changed since
 * the previous list moved elsewhere: its messages read ahead are stale, so opening it reads again
 * instead of showing them until they age out. The reading starts once the start is on screen.
 */
export function usePrebusquedaDeMensajes(sesiones: SessionSummary[] | undefined, activa: string | null) {
  const cliente = useQueryClient();
  const hechas = useRef(new Set<string>());
  const cuentas = useRef(new Map<string, string>());
  useEffect(() => {
    if (!sesiones) return;
    for (const s of sesiones) {
      // The count, and the last activity for an agent that gives no count (or one that moved
      // without it): either one changed means the messages read before are stale.
      const firma = `${typeof s.message_count === "number" ? s.message_count : ""}|${s.updated_at ?? ""}`;
      const antes = cuentas.current.get(s.id);
      cuentas.current.set(s.id, firma);
      if (antes === undefined || antes === firma) continue;
      // The others are marked, to be read when they are opened; the open one (the list may come
      // just as it opens) is read now, unless a turn of this window runs in it, whose end reads it.
      const abierta = s.id === motorChat.estado.activeSessionId || s.id === activa;
      if (abierta && motorChat.estado.runStates[s.id]?.runId) continue;
      void cliente.invalidateQueries({ queryKey: CLAVES.messages(s.id), exact: true, refetchType: abierta ? "active" : "none" });
    }
    let vigente = true;
    const cola = sesiones.filter((s) => s.id !== activa && !hechas.current.has(s.id)).slice(0, PREBUSQUEDA);
    void (async () => {
      // Not while the start's first frame is being drawn: each answer is read and kept then.
      await new Promise<void>((listo) => trasElArranque(listo));
      for (const s of cola) {
        if (!vigente) return;
        hechas.current.add(s.id);
        await cliente.prefetchQuery(opcionesMensajes(s.id)).catch(() => {});
      }
    })();
    return () => {
      vigente = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sesiones, cliente]);
}

let desajusteAvisado = false;
/** For tests of a fresh page life. */
export function olvidarDesajuste() {
  desajusteAvisado = false;
}

async function comprobarDesajuste(cliente: QueryClient, id: string, avisar: () => void, esperar: (ms: number) => Promise<void>) {
  if (desajusteAvisado) return;
  const falta = async () => {
    await cliente.refetchQueries({ queryKey: CLAVES.sessions, exact: true });
    const lista = cliente.getQueryData<SessionSummary[]>(CLAVES.sessions) ?? [];
    return lista.length > 0 && !lista.some((s) => s.id === id);
  };
  if (!(await falta())) return;
  await esperar(MS_SEGUNDA_COMPROBACION);
  if (desajusteAvisado || !(await falta())) return;
  desajusteAvisado = true;
  console.warn("[Kav] la conversación nueva no aparece en la lista del servidor:", id);
  avisar();
}

export function useCrearSesion() {
  const cliente = useQueryClient();
  const navegar = useNavigate();
  const { push } = useToast();
  const { t } = useTranslation("chat");
  return useCallback(async (): Promise<string | null> => {
    let id: string;
    try {
      const r = await invocar_comando<SessionSummary>("create_session");
      id = r.id;
    } catch (e) {
      push({ variant: "error", title: t("toasts.createSessionFailedTitle"), description: normalizarError(e).message });
      return null;
    }
    // A panel that closed as this began steps back in history; landing after our navigation,
    // that step would take the page back off the new conversation.
    await historialEnCalma();
    sonidos.open();
    motorChat.creadasAqui.add(id);
    motorChat.fijarSesionActiva(id);
    motorChat.almacen.setState((e) => {
      if (!(id in e.runStates)) return {};
      const runStates = { ...e.runStates };
      delete runStates[id];
      return { runStates };
    });
    // The new conversation's field takes the focus, so the user can type at once.
    useComposerPuente.getState().enfocar(id);
    navegar(`/chat/${id}`);
    void comprobarDesajuste(
      cliente,
      id,
      () => push({ variant: "error", title: t("toasts.desajusteParTitle"), description: t("toasts.desajusteParDesc") }),
      (ms) => new Promise((ok) => setTimeout(ok, ms)),
    );
    return id;
  }, [cliente, navegar, push, t]);
}

export function useRenombrarSesion() {
  const cliente = useQueryClient();
  const { push } = useToast();
  const { t } = useTranslation("chat");
  return useCallback(
    async (id: string, borrador: string) => {
      const title = borrador.trim();
      if (!title) return;
      try {
        await invocar_comando("rename_session", { id, title });
        await cliente.refetchQueries({ queryKey: CLAVES.sessions, exact: true });
      } catch (e) {
        push({ variant: "error", title: t("toasts.renameSessionFailedTitle"), description: normalizarError(e).message });
      }
    },
    [cliente, push, t],
  );
}
