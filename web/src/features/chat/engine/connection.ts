// The connection watch of the chat screen: the runtime status, the first-load phase, the
// lost/found notices and the manual reconnect.
import { hashKey, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { sonidos } from "../../../platform/sonidos";
import { esErrorIpc } from "../../../platform/ipc/client";
import { generacionDeSesion, useAuthStore } from "../../../platform/stores/auth";
import { useToast } from "../../../ui/toast/ToastProvider";
import { consultaEstadoRuntime } from "./runtimeQuery";
import { motorChat, type MotorChat } from "./core";
import { reloj } from "./clock";
import { useChat } from "./useChat";

export const MS_PRIMERA_CARGA = 7000;
export const MS_SONDEO_BIEN = 8000;
export const MS_SONDEO_MAL = 3000;
export const MS_FIN_RECONEXION = 800;

export interface RespuestaRuntime {
  status?: { api_reachable?: boolean; api_message?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export interface Vigilancia {
  /** Reachability at the previous evaluation; undefined before the first. */
  antes: boolean | undefined;
  contador: number;
}

export type Aviso = "reconectado" | "desconectado" | null;

/**
 * One evaluation of the reachability watch. A drop shows one notice on its second consecutive
 * unreachable evaluation, and nothing during the first-load phase.
 */
export function evaluarAlcance(v: Vigilancia, alcanzable: boolean, primeraCarga: boolean): [Vigilancia, Aviso] {
  if (alcanzable) {
    const volvio = v.antes !== true;
    return [{ antes: true, contador: 0 }, volvio && !primeraCarga && v.antes !== undefined ? "reconectado" : null];
  }
  if (v.antes === undefined) return [{ antes: false, contador: v.contador }, null];
  const contador = v.contador + 1;
  return [{ antes: false, contador }, contador === 2 && !primeraCarga ? "desconectado" : null];
}

/** The conversation list's read: "success", "error" or still "pending". */
function useEstadoLista(cliente: QueryClient): string {
  const cache = cliente.getQueryCache();
  return useSyncExternalStore(
    (aviso) => cache.subscribe(aviso),
    () => cache.find({ queryKey: ["sessions"], exact: true })?.state.status ?? "pending",
  );
}

/**
 * Once the agent is back the list is read again before it is said: an agent that restarted may
 * refuse the sign-in, and the sign-in screen that follows is no recovery. Answers whether the
 * return may be announced.
 */
async function vueltaConfirmada(cliente: QueryClient, activa: string | null): Promise<boolean> {
  const vista = generacionDeSesion();
  const lista = cliente.getQueryCache().find({ queryKey: ["sessions"], exact: true });
  void cliente.invalidateQueries({ queryKey: ["profiles"] });
  if (activa) void cliente.invalidateQueries({ queryKey: ["messages", activa] });
  await cliente.invalidateQueries({ queryKey: ["sessions"] }).catch(() => {});
  if (generacionDeSesion() !== vista || !useAuthStore.getState().authed) return false;
  const estado = lista?.state;
  return !(estado?.status === "error" && esErrorIpc(estado.error) && estado.error.kind === "unauthorized");
}

/** The runtime status query, shared by every screen that asks. */
export function useEstadoRuntime() {
  return useQuery({
    ...consultaEstadoRuntime,
    refetchInterval: (q) => (q.state.data?.status?.api_reachable ? MS_SONDEO_BIEN : MS_SONDEO_MAL),
  });
}

/** Reachability as one answer of the poll tells it. */
function alcanceDe(consulta: { data?: RespuestaRuntime; status: string }) {
  const leido = consulta.data !== undefined;
  // The query's status is "error" exactly while its last settled fetch failed.
  const fallida = consulta.status === "error";
  const alcanzable = !fallida && consulta.data?.status?.api_reachable === true;
  const mensaje = typeof consulta.data?.status?.api_message === "string" ? consulta.data.status.api_message : null;
  return { leido, alcanzable, mensaje };
}

/**
 * What the chat screen shows of the connection. It reads only the answer's content, so the
 * screen renders again when reachability changes, not at every answer of the poll.
 */
function useAlcance() {
  return alcanceDe(useEstadoRuntime());
}

/**
 * The lost/found notices. Each settled answer of the poll is an evaluation, and so is a change of
 * the open conversation: an agent that stays down with the same probe message still reaches the
 * second unreachable evaluation, so the loss is told while it lasts (within two polls), not only
 * once the message changes or the agent is back. A component of its own so that the answers,
 * which come every few seconds, render only it and not the whole chat screen.
 */
export function AvisosDeConexion({ motor = motorChat }: { motor?: MotorChat }): null {
  const cliente = useQueryClient();
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const consulta = useEstadoRuntime();
  const { alcanzable, mensaje } = alcanceDe(consulta);
  const respuesta = Math.max(consulta.dataUpdatedAt, consulta.errorUpdatedAt);
  const activa = useChat((e) => e.activeSessionId, motor);
  const primeraCarga = useChat((e) => e.primeraCarga, motor);

  const vigilancia = useRef<Vigilancia>({ antes: undefined, contador: 0 });
  useEffect(() => {
    // The phase as this render saw it: the answer that ends it is still part of it.
    const [siguiente, aviso] = evaluarAlcance(vigilancia.current, alcanzable, primeraCarga);
    vigilancia.current = siguiente;
    // A read that found the agent away (not the wait for the first answer).
    if (!alcanzable && (consulta.data !== undefined || consulta.status === "error")) useAuthStore.getState().notarAgenteAusente();
    if (aviso === "reconectado") {
      void vueltaConfirmada(cliente, activa).then((si) => {
        if (!si) return;
        sonidos.success();
        push({ variant: "success", title: t("topbar.reconnectedTitle"), description: t("topbar.reconnectedDesc") });
      });
    } else if (aviso === "desconectado") {
      sonidos.error();
      if (mensaje) console.warn("[Kav] sonda de conexión:", mensaje);
      push({ variant: "error", title: t("topbar.disconnectedTitle"), description: t("topbar.disconnectedDesc") });
    }
  }, [alcanzable, activa, mensaje, respuesta]);
  return null;
}

/** Reads a query that is in the cache once more, without its retries. */
async function unaVez(cliente: QueryClient, clave: unknown[]) {
  const consulta = cliente.getQueryCache().find({ queryKey: clave, exact: true });
  const leer = consulta?.options.queryFn;
  if (!consulta || typeof leer !== "function") return;
  await cliente.fetchQuery({ ...consulta.options, queryKey: clave, queryFn: leer, retry: false, staleTime: 0 });
}

/**
 * Watches the connection for the chat screen: feeds the engine's offline rule, ends the
 * first-load phase and offers a reconnect. The notices are `AvisosDeConexion`, which the
 * screen renders beside.
 */
export function useVigilanciaConexion(motor: MotorChat = motorChat) {
  const cliente = useQueryClient();
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const { leido, alcanzable, mensaje } = useAlcance();
  // A probe that failed is an answer too, while its retries go on.
  const sondaFallida = useEstadoRuntime().failureCount > 0;
  const lista = useEstadoLista(cliente);
  const reconectando = useChat((e) => e.reconectando, motor);

  useEffect(() => {
    motor.fijarRuntime({ leido, alcanzable, mensaje });
  }, [motor, leido, alcanzable, mensaje]);

  // A screen that opens with the agent's answer and the conversations already in (the start
  // reads both before the chat screen mounts) ends its first-load phase as it opens: the cover
  // is never drawn, and the screen's first frame is the chat with its list, not a cover that
  // starts fading at once over it (two more software-painted frames of the whole window).
  const listoAlAbrir = useRef<boolean | null>(null);
  if (listoAlAbrir.current === null) listoAlAbrir.current = alcanzable && lista === "success";
  // Such a screen reads the phase as over from its first render: the engine's own flag, still
  // set as it mounts and cleared by the effect below, would otherwise render the whole screen
  // again, for nothing it shows, while its first frame is being drawn.
  const primeraCarga = useChat((e) => e.primeraCarga && !listoAlAbrir.current, motor);

  // First-load phase: until the agent answers and the conversations are in, at most 7 s. An
  // agent the probe found away ends it as soon as the list has been read (from the cache, or
  // not at all): waiting on for it would only hide what this computer has.
  useEffect(() => {
    if (listoAlAbrir.current) {
      motor.almacen.setState({ primeraCarga: false });
      return;
    }
    motor.almacen.setState({ primeraCarga: true });
    const id = reloj().tras(MS_PRIMERA_CARGA, () => motor.almacen.setState({ primeraCarga: false }));
    return () => reloj().cancelar(id);
  }, [motor]);
  useEffect(() => {
    const listo = alcanzable ? lista === "success" : (leido || sondaFallida) && lista !== "pending";
    if (primeraCarga && listo) motor.almacen.setState({ primeraCarga: false });
  }, [motor, primeraCarga, alcanzable, leido, sondaFallida, lista]);

  // Back to the page: what may have changed meanwhile is read again.
  useEffect(() => {
    const alVolver = () => {
      if (document.visibilityState !== "visible") return;
      void cliente.refetchQueries({ queryKey: ["sessions"], exact: true });
      void cliente.refetchQueries({ queryKey: ["runtime-status"], exact: true });
      const s = motor.estado.activeSessionId;
      if (s) void cliente.refetchQueries({ queryKey: ["messages", s], exact: true });
    };
    document.addEventListener("visibilitychange", alVolver);
    return () => document.removeEventListener("visibilitychange", alVolver);
  }, [cliente, motor]);

  const enCurso = useRef(false);
  const [, forzar] = useState(0);
  const reconectar = useCallback(async () => {
    if (enCurso.current) return;
    enCurso.current = true;
    motor.almacen.setState({ reconectando: true });
    forzar((n) => n + 1);
    sonidos.click();
    push({ variant: "info", title: t("topbar.reconnectingTitle"), description: t("topbar.reconnectingDesc") });
    try {
      const s = motor.estado.activeSessionId;
      const claves: unknown[][] = [["runtime-status"], ["profiles"], ["sessions"]];
      if (s) claves.push(["messages", s]);
      // A reconnect asks again now: a request still hanging (a first probe with no answer yet)
      // would otherwise be waited for instead of sent anew.
      await Promise.allSettled(claves.map((k) => cliente.cancelQueries({ queryKey: k, exact: true })));
      // Every query is marked stale and the visible ones read again; only these four are waited
      // for, one attempt each: the queries' own retries, with their waits, would keep a reconnect
      // to an agent that is down going for minutes, and each command already ends within its limit.
      await cliente.invalidateQueries({ refetchType: "none" }).catch(() => {});
      const esperadas = new Set(claves.map((k) => hashKey(k)));
      void cliente.refetchQueries({ type: "active", predicate: (q) => !esperadas.has(q.queryHash) }).catch(() => {});
      await Promise.allSettled(claves.map((k) => unaVez(cliente, k)));
      if (alcanceDe({ data: cliente.getQueryData<RespuestaRuntime>(["runtime-status"]), status: cliente.getQueryState(["runtime-status"])?.status ?? "pending" }).alcanzable) {
        sonidos.success();
      } else {
        sonidos.error();
        push({ variant: "error", title: t("topbar.reconnectFailedTitle"), description: t("topbar.reconnectFailedDesc") });
      }
    } finally {
      reloj().tras(MS_FIN_RECONEXION, () => {
        enCurso.current = false;
        motor.almacen.setState({ reconectando: false });
      });
    }
  }, [cliente, motor, push, t]);

  return { leido, alcanzable, mensaje, reconectando, primeraCarga, reconectar };
}
