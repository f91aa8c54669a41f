import { MutationCache, QueryCache, QueryClient } from "@tanstack/react-query";
import { esErrorIpc } from "../ipc/client";
import { useAuthStore } from "../stores/auth";

export const CLAVE_AVISO_EQUIPO = "aviso-equipo";

const cierraSesion = (e: unknown) => esErrorIpc(e) && (e.kind === "unauthorized" || e.kind === "missing_api_key");
const pideAviso = (e: unknown) => esErrorIpc(e) && String(e.message).includes("aviso_pendiente");

export function crearClienteDeConsultas(): QueryClient {
  const cliente: QueryClient = new QueryClient({
    defaultOptions: {
      // A refused sign-in is an answer: asked again, it only delays the sign-in screen.
      queries: { staleTime: 5000, retry: (n, e) => n < 2 && !(esErrorIpc(e) && e.kind === "unauthorized"), refetchOnWindowFocus: false },
    },
    queryCache: new QueryCache({
      onError(error, query) {
        if (pideAviso(error)) void cliente.invalidateQueries({ queryKey: [CLAVE_AVISO_EQUIPO] });
        // A poll the user did not ask for (status probe, team notice, routine list) never
        // signs out: only what the user is looking at or doing decides that.
        if (query.meta?.background) {
          // The agent refusing the conversation list itself, through all its retries, is the one
          // background sign that the sign-in is gone: every other answer the open conversation
          // needs comes from the local cache, so nothing else would ever tell the user.
          if (query.meta.avisaCaducidad && esErrorIpc(error) && error.kind === "unauthorized") void useAuthStore.getState().sesionCaducada();
          return;
        }
        if (cierraSesion(error)) void useAuthStore.getState().sesionCaducada();
      },
    }),
    mutationCache: new MutationCache({
      onError(error) {
        if (pideAviso(error)) void cliente.invalidateQueries({ queryKey: [CLAVE_AVISO_EQUIPO] });
        if (cierraSesion(error)) void useAuthStore.getState().sesionCaducada();
      },
    }),
  });
  return cliente;
}

declare module "@tanstack/react-query" {
  interface Register {
    queryMeta: { background?: boolean; avisaCaducidad?: boolean };
  }
}

/** Query keys shared by several screens, so invalidations line up. */
export const CLAVES = {
  personalizacion: ["personalizacion"] as const,
  yo: ["yo"] as const,
  avisoEquipo: (idioma: string) => [CLAVE_AVISO_EQUIPO, idioma] as const,
  sessions: ["sessions"] as const,
  messages: (sessionId: string) => ["messages", sessionId] as const,
  sessionSearch: (texto: string) => ["session-search", texto] as const,
  profiles: ["profiles"] as const,
  runtimeStatus: ["runtime-status"] as const,
  cronJobs: ["cron-jobs"] as const,
  vaultCredentials: ["vault-credentials"] as const,
  buscarCarpetas: (texto: string) => ["buscar-carpetas", texto.toLowerCase()] as const,
  retencionArchivos: ["retencion_archivos"] as const,
  allSessionsFiles: ["all-sessions-files"] as const,
  media: (ruta: string) => ["media", ruta] as const,
  filePreview: (ruta: string) => ["file-preview", ruta] as const,
  skills: ["skills"] as const,
  integracionesOauth: ["integraciones-oauth"] as const,
  gatewayCapabilities: ["gateway-capabilities"] as const,
  sesionesAbiertas: ["sesiones-abiertas"] as const,
  carpetasDeTrabajo: ["carpetas-de-trabajo"] as const,
  miActividad: ["mi-actividad", "acciones-de-kav"] as const,
  politicasAcciones: ["politicas-acciones"] as const,
  planes: ["planes"] as const,
  cuota: ["cuota"] as const,
  topesRutinas: ["topes-rutinas"] as const,
  vantorelEmpresa: ["vantorel-empresa"] as const,
};
