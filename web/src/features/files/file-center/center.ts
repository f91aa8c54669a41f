// The file center's rules: items from the files the conversations mention, counts, filters and
// the retention note.
import { fileCategory, nombreSinIdDeSubida, type ArchivoAgente, type Categoria } from "../../conversations";
import type { PoliticaRetencion } from "../../app-settings";

export interface ArchivoCentro extends ArchivoAgente {
  category?: Categoria;
  virtualPath?: string;
  size?: number | null;
  timestamp?: number | null;
}

export interface ItemCentro {
  originalPath: string;
  virtualPath: string;
  fileName: string;
  category: Categoria;
  size: number | null;
  timestamp: number | null;
  sessionId: string;
}

export type Pestana = "all" | "outputs" | "inbox" | "budgets";
export const PESTANAS: Pestana[] = ["all", "outputs", "inbox", "budgets"];
export const CARPETAS: Record<Categoria, string> = {
  outputs: "/opt/data/work/outputs/",
  inbox: "/opt/data/work/inbox/",
  budgets: "/opt/data/work/budgets/",
  tmp: "/opt/data/work/tmp/",
};

export function itemDe(a: ArchivoCentro): ItemCentro {
  const calculado = fileCategory(a.path);
  const virtualPath = a.virtualPath || calculado.virtualPath;
  return {
    originalPath: a.path,
    virtualPath,
    fileName: nombreSinIdDeSubida(a.name || virtualPath.split("/").pop() || a.path),
    category: a.category ?? calculado.category,
    size: a.size ?? null,
    timestamp: a.timestamp ?? null,
    sessionId: a.sessionId,
  };
}

export function contar(items: ItemCentro[]): Record<Pestana, number> {
  const c: Record<Pestana, number> = { all: items.length, outputs: 0, inbox: 0, budgets: 0 };
  for (const i of items) if (i.category !== "tmp") c[i.category] += 1;
  return c;
}

/** A file's tags: those stored under its own path, else under its virtual path. */
export function etiquetasDe(i: ItemCentro, fileTags: Record<string, string[]>): string[] {
  const propias = fileTags[i.originalPath];
  return propias?.length ? propias : (fileTags[i.virtualPath] ?? []);
}

export function filtrar(
  items: ItemCentro[],
  f: { pestana: Pestana; etiqueta: string | null; busqueda: string },
  fileTags: Record<string, string[]>,
): ItemCentro[] {
  const q = f.busqueda.trim().toLowerCase();
  return items.filter((i) => {
    if (f.pestana !== "all" && i.category !== f.pestana) return false;
    if (f.etiqueta) {
      const propias = fileTags[i.originalPath] ?? [];
      const virtuales = fileTags[i.virtualPath] ?? [];
      if (!propias.includes(f.etiqueta) && !virtuales.includes(f.etiqueta)) return false;
    }
    if (q && ![i.fileName, i.virtualPath, i.originalPath].some((s) => s.toLowerCase().includes(q))) return false;
    return true;
  });
}

export function contarEtiquetas(items: ItemCentro[], fileTags: Record<string, string[]>): Record<string, number> {
  const c: Record<string, number> = {};
  for (const i of items) for (const id of etiquetasDe(i, fileTags)) c[id] = (c[id] ?? 0) + 1;
  return c;
}

export type NotaRetencion = { clave: string; days?: number };
export function notaDeRetencion(estado: { pendiente: boolean; error: boolean; politica: PoliticaRetencion | null | undefined }): NotaRetencion {
  if (estado.pendiente) return { clave: "retencion.comprobando" };
  if (estado.error) return { clave: "retencion.noVerificada" };
  if (!estado.politica) return { clave: "retencion.sinServicio" };
  if (estado.politica.enabled) return { clave: "retencion.avisoAutomatico", days: estado.politica.days };
  return { clave: "retencion.pendienteActivacion" };
}
