// Step rules of the first-use wizard, kept apart from the screen so they can be tested alone.
import type { Receta } from "../recipes/recetas";
import type { EstadoAvatar } from "../../../platform/stores/avatarMood";

export type NombrePaso = "idioma" | "tema" | "asistente" | "herramientas" | "demo" | "listo";

export interface Paso {
  nombre: NombrePaso;
  clave: string;
  receta?: Receta;
}

export const DEMOS_MAXIMAS = 3;

export const SERVICIOS_DESTACADOS = ["gmail", "outlook", "googlecalendar", "googledrive", "onedrive", "teams", "slack"];

export const ANIMO_DEL_PASO: Record<NombrePaso, EstadoAvatar> = {
  idioma: "excited",
  tema: "curious",
  asistente: "listening",
  herramientas: "working",
  demo: "excited",
  listo: "happy",
};

/** `recetas` must already be the ones with a scene that need no gateway feature. */
export function construirPasos(recetas: Receta[]): Paso[] {
  const fijos = (["idioma", "tema", "asistente", "herramientas"] as const).map((n) => ({ nombre: n, clave: n }));
  const demos = recetas.slice(0, DEMOS_MAXIMAS).map((r) => ({ nombre: "demo" as const, clave: `demo-${r.id}`, receta: r }));
  return [...fijos, ...demos, { nombre: "listo", clave: "listo" }];
}

export interface Conexion {
  servicio: string;
  nombre: string;
  prompt: string;
}

/** The first connection of a service keeps its prompt; a reconnection changes nothing. */
export function recordarConexion(lista: Conexion[], nueva: Conexion): Conexion[] {
  return lista.some((c) => c.servicio === nueva.servicio) ? lista : [...lista, nueva];
}

export const CARACTERES_POR_TECLA = 2;
export const MS_POR_TECLA = 22;
export const MS_HASTA_TRABAJAR = 350;
export const MS_HASTA_RESPUESTA = 2100;

/** How much of the request is typed `ms` after the typing started. */
export function caracteresEscritos(longitud: number, ms: number): number {
  if (ms < 0) return 0;
  return Math.min(longitud, Math.floor(ms / MS_POR_TECLA) * CARACTERES_POR_TECLA);
}

export const msDeEscritura = (longitud: number) => Math.ceil(longitud / CARACTERES_POR_TECLA) * MS_POR_TECLA;

export type EtapaDemo = "escribiendo" | "trabajando" | "respondido";

export function etapaDemo(longitud: number, ms: number): EtapaDemo {
  const fin = msDeEscritura(longitud);
  if (ms < fin + MS_HASTA_TRABAJAR) return "escribiendo";
  return ms < fin + MS_HASTA_RESPUESTA ? "trabajando" : "respondido";
}

/**
 * Field errors out of a failed identity save: the server's JSON object starts at the first
 * "{" of the message; without a readable `campos` the name is blamed.
 */
export function erroresDelFallo(mensaje: string): Record<string, string> {
  const i = mensaje.indexOf("{");
  if (i >= 0) {
    try {
      const o: unknown = JSON.parse(mensaje.slice(i));
      const campos = (o as { campos?: unknown } | null)?.campos;
      if (campos && typeof campos === "object" && !Array.isArray(campos)) {
        const salida: Record<string, string> = {};
        for (const [k, v] of Object.entries(campos)) if (typeof v === "string") salida[k] = v;
        if (Object.keys(salida).length) return salida;
      }
    } catch {
      /* unreadable: fall through */
    }
  }
  return { nombre: "formato_invalido" };
}

export const TONOS_MAXIMOS = 3;

export function alternarTono(elegidos: string[], tono: string): string[] {
  if (elegidos.includes(tono)) return elegidos.filter((x) => x !== tono);
  return elegidos.length >= TONOS_MAXIMOS ? elegidos : [...elegidos, tono];
}

/** Enter moves the wizard on only when it is not typed into a field. */
export function enterAvanza(destino: EventTarget | null): boolean {
  const el = destino as Element | null;
  return !el?.closest?.("input, textarea, select, button, a");
}

export const herramientasConectadas = (servicios: { estado?: string; nombre?: string }[] | undefined) =>
  (servicios ?? []).filter((s) => s.estado === "conectado" && s.nombre).map((s) => s.nombre as string);
