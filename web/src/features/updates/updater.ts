// Self-update: the updater store, its check with the 30-minute rule, the install with
// progress and the restart.
import { useEffect } from "react";
import { create } from "zustand";
import { escuchar, invocarCrudo } from "../../platform/ipc/client";
import { hayPuente } from "../../platform/ipc/bridge";
import { actualizador, app, proceso } from "../../platform/ipc/facilities";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/storageKeys";
import { PLATAFORMA } from "../../platform/platform";
import { esVersionMasNueva } from "../../platform/versions";

export { esVersionMasNueva };

export interface ActualizacionDisponible {
  version: string;
  body: string;
}

export type EstadoUpdater =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: ActualizacionDisponible }
  | { kind: "downloading"; downloaded: number; contentLength: number | null }
  | { kind: "ready" }
  | { kind: "uptodate" }
  | { kind: "manual"; version: string; url: string }
  | { kind: "error"; message: string }
  | { kind: "install-error"; message: string };

export const INTERVALO_COMPROBACION_MS = 30 * 60 * 1000;

/** Package keys of the manifest route, by platform. */
const CLAVE_DE_PAQUETE: Record<string, string> = { android: "android-arm64" };

/** What the store needs from outside; tests replace it. */
export const entornoUpdater = {
  ahora: () => Date.now(),
  plataforma: () => PLATAFORMA,
  /** The desktop framework's updater facility is there (every platform but mobile). */
  conFacilidad: () => hayPuente() && PLATAFORMA !== "android" && PLATAFORMA !== "ios",
};

interface Manifiesto {
  version?: unknown;
  downloads?: Record<string, { url?: unknown } | undefined>;
}

export interface UpdaterStore {
  status: EstadoUpdater;
  check: (o?: { manual?: boolean }) => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
}

const textoDeError = (e: unknown) =>
  typeof e === "string" ? e : e instanceof Error ? e.message : typeof (e as { message?: unknown })?.message === "string" ? String((e as { message: string }).message) : String(e);

function anotarComprobacion() {
  escribirLocal(CLAVES_LOCALES.ultimaComprobacionActualizacion, String(entornoUpdater.ahora()));
}

export const useUpdaterStore = create<UpdaterStore>((set, get) => ({
  status: { kind: "idle" },

  async check({ manual = false } = {}) {
    // A check never interrupts one under way, nor an install: the dialog would lose its
    // progress and offer the same update a second time.
    const actual = get().status.kind;
    if (actual === "checking" || actual === "downloading" || actual === "ready") return;
    if (!manual) {
      const ultima = Number(leerLocal(CLAVES_LOCALES.ultimaComprobacionActualizacion) ?? "0") || 0;
      if (entornoUpdater.ahora() - ultima < INTERVALO_COMPROBACION_MS) return;
    }
    set({ status: { kind: "checking" } });
    try {
      if (entornoUpdater.conFacilidad()) {
        const update = await actualizador.comprobar();
        if (update) {
          set({ status: { kind: "available", update: { version: update.version, body: update.notes ?? "" } } });
        } else {
          anotarComprobacion();
          set({ status: { kind: "uptodate" } });
        }
        return;
      }
      const [version, manifiesto] = await Promise.all([
        app.version(),
        invocarCrudo<Manifiesto | null>("fetch_update_manifest"),
      ]);
      const nueva = manifiesto?.version == null ? "" : String(manifiesto.version);
      if (!nueva) throw new Error("el manifiesto no trae versión");
      if (!esVersionMasNueva(nueva, version)) {
        anotarComprobacion();
        set({ status: { kind: "uptodate" } });
        return;
      }
      const plataforma = entornoUpdater.plataforma();
      const clave = CLAVE_DE_PAQUETE[plataforma];
      const url = clave ? manifiesto?.downloads?.[clave]?.url : undefined;
      if (typeof url !== "string" || !url) {
        console.info(`updater: hay v${nueva} pero sin descarga para "${clave ?? plataforma}"`);
        set({ status: { kind: "uptodate" } });
        return;
      }
      set({ status: { kind: "manual", version: nueva, url } });
    } catch (e) {
      console.error("updater: fallo al comprobar actualizaciones", e);
      set({ status: { kind: "error", message: textoDeError(e) } });
    }
  },

  async install() {
    if (get().status.kind !== "available") return;
    set({ status: { kind: "downloading", downloaded: 0, contentLength: null } });
    let quitar: (() => void) | null = null;
    try {
      quitar = await escuchar<{ evento: string; longitud?: number; trozo?: number }>("updater:progreso", ({ payload }) => {
        const s = get().status;
        if (payload?.evento === "inicio") {
          set({ status: { kind: "downloading", downloaded: 0, contentLength: payload.longitud ?? null } });
        } else if (payload?.evento === "progreso" && s.kind === "downloading") {
          set({ status: { ...s, downloaded: s.downloaded + (payload.trozo ?? 0) } });
        } else if (payload?.evento === "fin") {
          set({ status: { kind: "ready" } });
        }
      });
      await actualizador.descargarEInstalar();
      set({ status: { kind: "ready" } });
      await proceso.reiniciar();
    } catch (e) {
      console.error("updater: fallo al instalar la actualización", e);
      set({ status: { kind: "install-error", message: textoDeError(e) } });
    } finally {
      quitar?.();
    }
  },

  dismiss() {
    set({ status: { kind: "idle" } });
  },
}));

/** The store; with `autoCheck` a forced check on mount and a timed one on every return. */
export function useUpdater({ autoCheck = true }: { autoCheck?: boolean } = {}) {
  const store = useUpdaterStore();
  useEffect(() => {
    if (!autoCheck) return;
    void useUpdaterStore.getState().check({ manual: true });
    const alVolver = () => {
      if (document.visibilityState === "visible") void useUpdaterStore.getState().check();
    };
    document.addEventListener("visibilitychange", alVolver);
    return () => document.removeEventListener("visibilitychange", alVolver);
  }, [autoCheck]);
  return store;
}

/** "512 B", "1.5 KB", "3.2 MB". */
export function formatearBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/** The line under the title while downloading. */
export function lineaDeDescarga(downloaded: number, contentLength: number | null): string {
  if (!contentLength) return formatearBytes(downloaded);
  const pct = Math.min(100, (downloaded / contentLength) * 100);
  return `${pct.toFixed(0)}% — ${formatearBytes(downloaded)}`;
}

export function anchoDeBarra(downloaded: number, contentLength: number | null): number {
  if (!contentLength) return 15;
  return Math.min(100, (downloaded / contentLength) * 100);
}
