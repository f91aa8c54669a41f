// What the connected agent can do, as far as recipes care: its skills (read in whatever
// shape the server lists them) and the gateway's features. While either is unknown it
// hides nothing.
import { useQuery } from "@tanstack/react-query";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import { novedades, recetasConEscenaDisponibles, type ContextoDisponibilidad, type Receta } from "./recetas";

export interface Skill {
  id: string;
  name: string;
  description?: string;
  enabled?: boolean;
}

const LISTAS = ["skills", "data", "items", "results", "entries"] as const;

const esObjeto = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textoNoVacio = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

function primerTexto(o: Record<string, unknown>, claves: string[]): string | undefined {
  for (const c of claves) if (textoNoVacio(o[c])) return (o[c] as string).trim();
  return undefined;
}

function skillDe(v: unknown, respaldo: string): Skill | null {
  if (typeof v === "string") return textoNoVacio(v) ? { id: v, name: v } : null;
  if (!esObjeto(v)) return null;
  const skill: Skill = {
    id: primerTexto(v, ["id", "slug", "key", "name"]) ?? respaldo,
    name: primerTexto(v, ["label", "title", "name", "id", "slug", "key"]) ?? respaldo,
  };
  const description = primerTexto(v, ["description", "summary", "desc", "details"]);
  if (description !== undefined) skill.description = description;
  for (const c of ["enabled", "active", "is_enabled"]) {
    if (typeof v[c] === "boolean") {
      skill.enabled = v[c] as boolean;
      break;
    }
  }
  return skill;
}

const sinNulos = (s: (Skill | null)[]) => s.filter((x): x is Skill => x !== null);

/** The skills of a `list_skills` answer, whatever of the usual shapes it has. */
export function normalizarSkills(respuesta: unknown): Skill[] {
  if (Array.isArray(respuesta)) return sinNulos(respuesta.map((v, i) => skillDe(v, `skill-${i}`)));
  if (!esObjeto(respuesta)) return [];
  for (const clave of LISTAS) {
    const lista = respuesta[clave];
    if (Array.isArray(lista)) return sinNulos(lista.map((v, i) => skillDe(v, `${clave}-${i}`)));
  }
  const miembros = Object.entries(respuesta);
  if (miembros.length === 0 || !miembros.every(([, v]) => esObjeto(v))) return [];
  return sinNulos(miembros.map(([clave, v]) => skillDe(v, clave)));
}

/** The gateway's features when its capabilities name them as flags; otherwise unknown. */
export function funcionesDelGateway(capacidades: unknown): Record<string, boolean> | null {
  if (!esObjeto(capacidades) || !esObjeto(capacidades.features)) return null;
  const out: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(capacidades.features)) if (typeof v === "boolean") out[k] = v;
  return out;
}

/**
 * A skill counts by its name and by its id: servers that label their skills still list the
 * id the recipe names.
 */
export function contextoDe(skills: Skill[] | undefined, capacidades: unknown): ContextoDisponibilidad {
  return {
    gateway: capacidades === undefined ? null : funcionesDelGateway(capacidades),
    propias: skills === undefined ? null : [...new Set(skills.flatMap((s) => [s.name, s.id]))],
  };
}

/** True when the available recipes hold one newer than the version last seen. */
export function hayNovedad(disponibles: Receta[], vistasHasta: string | null | undefined): boolean {
  return novedades(disponibles, vistasHasta).length > 0;
}

export function useCatalogoSkills(activo = true) {
  const skills = useQuery({
    queryKey: CLAVES.skills,
    queryFn: async () => normalizarSkills(await invocar_comando<unknown>("list_skills")),
    staleTime: 60_000,
    retry: 1,
    enabled: activo,
    meta: { background: true },
  });
  const capacidades = useQuery({
    queryKey: CLAVES.gatewayCapabilities,
    queryFn: () => invocar_comando<unknown>("gateway_capabilities"),
    staleTime: 60_000,
    retry: 1,
    enabled: activo,
    meta: { background: true },
  });
  // A failed read counts as unknown, so it hides nothing.
  const contexto = contextoDe(skills.isSuccess ? skills.data : undefined, capacidades.isSuccess ? capacidades.data : undefined);
  return { contexto, recetasConEscena: recetasConEscenaDisponibles(contexto) };
}
