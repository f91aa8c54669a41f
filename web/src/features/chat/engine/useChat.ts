// Hooks the chat screen mounts: the engine wired to the page's cache and router, the run state
// of a conversation, the running conversations and the avatar's mood beside the live reply.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useStore } from "zustand";
import { useAuthStore } from "../../../platform/stores/auth";
import { useConfigStore } from "../../../platform/stores/config";
import { estadoDePensar, type EstadoAvatar } from "../../../platform/stores/avatarMood";
import { motorChat, type AdaptadorComposer, type EstadoChat, type MotorChat } from "./core";
import { reloj } from "./clock";
import { limpiarRespuesta } from "./messageText";
import { RUN_IDLE, type Message, type RunState } from "./types";
import type { FuenteDeCitas } from "./sending";
import { speak } from "../../read-aloud";

export function useChat<T>(selector: (e: EstadoChat) => T, motor: MotorChat = motorChat): T {
  return useStore(motor.almacen, selector);
}

export function useRunState(sessionId: string | null | undefined, motor: MotorChat = motorChat): RunState {
  return useChat((e) => (sessionId && e.runStates[sessionId]) || RUN_IDLE, motor);
}

/** Whether two run states differ in nothing but the text, and not in whether there is any. */
export function soloCambiaElTexto(a: RunState, b: RunState): boolean {
  if (!!a.text !== !!b.text) return false;
  for (const k of Object.keys(b) as (keyof RunState)[]) if (k !== "text" && a[k] !== b[k]) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

/**
 * The run state for what stands around a live reply (activity, plan, approvals, banners): it
 * keeps its identity while only the text grows, so a delta renders none of that. Its `text` is
 * as of the run's last other change; only whether there is text is current.
 */
export function useRunSinTexto(sessionId: string | null | undefined, motor: MotorChat = motorChat): RunState {
  const previo = useRef<RunState | null>(null);
  return useChat((e) => {
    const r = (sessionId && e.runStates[sessionId]) || RUN_IDLE;
    const p = previo.current;
    if (p !== null && p !== r && soloCambiaElTexto(p, r)) return p;
    previo.current = r;
    return r;
  }, motor);
}

/** The live reply's text, cleaned as shown; empty while there is none. */
export function useTextoVivo(sessionId: string | null | undefined, motor: MotorChat = motorChat): string {
  return useChat((e) => {
    const t = (sessionId && e.runStates[sessionId]?.text) || "";
    return t ? limpiarRespuesta(t) : "";
  }, motor);
}

export interface OpcionesMotor {
  /** The conversation of the route, or null. */
  sessionId: string | null;
  composer?: AdaptadorComposer;
  citas?: FuenteDeCitas;
  motor?: MotorChat;
}

interface Capacidades {
  features?: Record<string, unknown>;
}

/**
 * Wires the engine to the chat screen for as long as it is mounted: the query cache (messages
 * merged, conversations reconciled), the router, the active conversation, the runs the native
 * side resumed, and the texts waiting to be sent.
 */
export function useMotorChat({ sessionId, composer, citas, motor = motorChat }: OpcionesMotor) {
  const cliente = useQueryClient();
  const navegar = useNavigate();
  const usuario = useAuthStore((s) => s.username);

  useEffect(() => {
    motor.cargarSinRed(usuario?.trim() || null);
  }, [motor, usuario]);

  useEffect(() => {
    motor.configurar({
      consultas: cliente,
      navegar: (ruta, o) => navegar(ruta, { replace: !!o?.replace }),
      tieneCapacidad: (nombre) => cliente.getQueryData<Capacidades>(["gateway-capabilities"])?.features?.[nombre] !== false,
      lecturaAutomatica: () => !!useConfigStore.getState().config.tts?.auto_play,
      leerEnVozAlta: (texto, id) => void speak(texto, id),
    });
  }, [motor, cliente, navegar]);

  useEffect(() => {
    if (composer) motor.configurar({ composer });
  }, [motor, composer]);
  useEffect(() => {
    if (citas) motor.configurar({ citas });
  }, [motor, citas]);

  useEffect(() => {
    motor.fijarSesionActiva(sessionId);
    if (sessionId) {
      const guardados = cliente.getQueryData<Message[]>(["messages", sessionId]);
      if (Array.isArray(guardados)) motor.mezclarMensajes(sessionId, guardados);
    }
  }, [motor, cliente, sessionId]);

  useEffect(() => {
    const cache = cliente.getQueryCache();
    const quitar = cache.subscribe((ev) => {
      if (ev.type !== "updated" || ev.action.type !== "success") return;
      const k = ev.query.queryKey;
      // With no local turn there is nothing to clear: the list's every answer then asks the
      // native side nothing.
      if (k.length === 1 && k[0] === "sessions") {
        if (Object.values(motor.estado.runStates).some((r) => r.runId !== null)) void motor.reconciliar();
        else motor.olvidarReconciliacion();
      }
      else if (k.length === 2 && k[0] === "messages" && typeof k[1] === "string" && Array.isArray(ev.query.state.data))
        motor.mezclarMensajes(k[1], ev.query.state.data as Message[]);
    });
    void motor.reanudar();
    return () => {
      quitar();
      motor.olvidarReconciliacion();
      motor.desmontar();
    };
  }, [motor, cliente]);

  return motor;
}

export interface SesionEnMarcha {
  id: string;
  title: string;
  activity: string | null;
}

/** Every conversation of the list with a turn running ("pending" included), for the sidebar. */
export function sesionesEnMarcha(
  sesiones: { id: string; title?: string | null }[] | undefined,
  runStates: Record<string, RunState>,
): SesionEnMarcha[] {
  return deActividades(sesiones, actividadesEnMarcha(runStates));
}

function actividadesEnMarcha(runStates: Record<string, RunState>): Map<string, string | null> {
  const actividades = new Map<string, string | null>();
  for (const [id, r] of Object.entries(runStates)) if (r.runId != null) actividades.set(id, r.currentActivity?.label ?? null);
  return actividades;
}

function deActividades(sesiones: { id: string; title?: string | null }[] | undefined, actividades: Map<string, string | null>) {
  return (sesiones ?? [])
    .filter((s) => actividades.has(s.id))
    .map((s) => ({ id: s.id, title: s.title ?? "", activity: actividades.get(s.id) ?? null }));
}

// Hooks below select a string or a boolean rather than the run states themselves: a live
// reply replaces the run states at every frame, and only what shows the changed part should
// render again.
const SEPARADOR = "\u0001";

/**
 * The connection watch finds the agent unreachable: nothing it runs can be heard, steered,
 * stopped or answered until it is back, so no screen shows work in progress or anyone online.
 */
export function agenteSinConexion(e: EstadoChat): boolean {
  return e.runtime.leido && !e.runtime.alcanzable;
}

export function useAgenteSinConexion(motor: MotorChat = motorChat): boolean {
  return useChat(agenteSinConexion, motor);
}

/** The running conversations the sidebar names; none while the agent cannot be reached. */
export function useSesionesEnMarcha(sesiones: { id: string; title?: string | null }[] | undefined, motor: MotorChat = motorChat) {
  const clave = useChat((e) => (agenteSinConexion(e) ? "[]" : JSON.stringify([...actividadesEnMarcha(e.runStates)])), motor);
  return useMemo(() => deActividades(sesiones, new Map(JSON.parse(clave) as [string, string | null][])), [sesiones, clave]);
}

/** Whether a turn of the conversation is running, re-rendering only when that changes. */
export function useCorriendo(sessionId: string | null | undefined, motor: MotorChat = motorChat): boolean {
  return useChat((e) => !!sessionId && (e.runStates[sessionId]?.runId ?? null) !== null, motor);
}

/**
 * A turn runs in the conversation while the connection watch finds the agent unreachable: the
 * turn can be neither heard, steered nor stopped until the agent is back, and what is typed
 * meanwhile is held as the offline text, so the screen must not show the turn as alive.
 */
export function turnoSinConexion(e: EstadoChat, sessionId: string | null | undefined): boolean {
  return !!sessionId && (e.runStates[sessionId]?.runId ?? null) !== null && agenteSinConexion(e);
}

export function useTurnoSinConexion(sessionId: string | null | undefined, motor: MotorChat = motorChat): boolean {
  return useChat((e) => turnoSinConexion(e, sessionId), motor);
}

/**
 * The conversations whose turn is running and not cancelled, as a set kept while it holds; none
 * while the agent cannot be reached.
 */
export function useSesionesTrabajando(motor: MotorChat = motorChat): Set<string> {
  const clave = useChat((e) => {
    let ids = "";
    if (agenteSinConexion(e)) return ids;
    for (const [id, r] of Object.entries(e.runStates)) if (r.runId !== null && !r.cancelled) ids += id + SEPARADOR;
    return ids;
  }, motor);
  return useMemo(() => new Set(clave.split(SEPARADOR).filter(Boolean)), [clave]);
}

export interface EntradaAnimo {
  run: RunState;
  /** The server marks the conversation active while no local turn runs. */
  activaEnServidor: boolean;
  recienTerminado: boolean;
}

/** The avatar's mood beside the live reply; first match wins. */
export function animoDeConversacion({ run, activaEnServidor, recienTerminado }: EntradaAnimo): EstadoAvatar {
  if (run.errorMessage) return "confused";
  if (run.awaitingApprovals.length) return "curious";
  const tipo = run.currentActivity?.type;
  if (tipo === "globe" || tipo === "search") return "searching";
  if (run.runId !== null && !run.text) return "thinking";
  if (run.text || (activaEnServidor && run.runId === null && !run.cancelled)) return "working";
  if (recienTerminado) return "happy";
  return "idle";
}

/** Thinking grows into pondering after 8 s and stuck after 20 s, on the chat clock. */
export function useNivelDePensarChat(activo: boolean): number {
  const [nivel, setNivel] = useState(0);
  useEffect(() => {
    setNivel(0);
    if (!activo) return;
    const a = reloj().tras(8000, () => setNivel(1));
    const b = reloj().tras(20000, () => setNivel(2));
    return () => {
      reloj().cancelar(a);
      reloj().cancelar(b);
    };
  }, [activo]);
  return activo ? nivel : 0;
}

export function useAnimoConversacion(sessionId: string | null | undefined, activaEnServidor = false, motor: MotorChat = motorChat) {
  const base = useChat(
    (e) =>
      animoDeConversacion({
        run: (sessionId && e.runStates[sessionId]) || RUN_IDLE,
        activaEnServidor,
        recienTerminado: e.recienTerminado,
      }),
    motor,
  );
  const nivel = useNivelDePensarChat(base === "thinking");
  return estadoDePensar(base, nivel);
}
