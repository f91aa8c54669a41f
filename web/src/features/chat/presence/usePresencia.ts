// Presence for the chat screen: the "kav:presencia" listener and the heartbeat that tells the
// team which conversation this user has open.
import { useEffect } from "react";
import { reloj } from "../engine/clock";
import { escuchar, invocar_comando, suscribirMientrasViva } from "../../../platform/ipc/client";
import { leerAccionesPendientes, useAccionesPendientesStore } from "../pending-actions/pendingActions";
import { usePresenciaStore } from "./presence";

export const MS_LATIDO = 20000;
const TIPOS_DE_ACCION = new Set(["accion_pendiente", "accion_resuelta", "peticion_siempre"]);

/** One "kav:presencia" payload. */
export function alEventoDePresencia(ev: unknown) {
  if (!ev || typeof ev !== "object") return;
  const e = ev as Record<string, unknown>;
  if (typeof e.tipo === "string" && TIPOS_DE_ACCION.has(e.tipo)) {
    useAccionesPendientesStore.getState().aplicar(e);
    return;
  }
  usePresenciaStore.getState().aplicar(e);
  if (e.tipo === "estado") {
    if (Array.isArray(e.acciones_pendientes)) useAccionesPendientesStore.getState().poner(e.acciones_pendientes, reloj().ahora());
    else void leerAccionesPendientes();
  }
}

/** Starts presence once per chat screen: listener, the native stream, a first reading of actions. */
export function usePresencia() {
  useEffect(() => {
    const soltar = suscribirMientrasViva(() => escuchar("kav:presencia", (e) => alEventoDePresencia(e.payload)));
    invocar_comando("presencia_escuchar").catch(() => {});
    void leerAccionesPendientes();
    return soltar;
  }, []);
}

/** Says which conversation is open, now, every 20 s and when the window shows again; never while hidden. */
export function useLatidoPresencia(sessionId: string | null | undefined) {
  useEffect(() => {
    const latir = () => {
      if (document.visibilityState !== "visible") return;
      invocar_comando("presencia_latido", { sessionId: sessionId ?? null }).catch(() => {});
    };
    latir();
    const id = reloj().cada(MS_LATIDO, latir);
    document.addEventListener("visibilitychange", latir);
    return () => {
      reloj().cancelar(id);
      document.removeEventListener("visibilitychange", latir);
    };
  }, [sessionId]);
}
