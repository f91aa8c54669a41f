/** One routine as `list_cron_jobs` answers it. */
export interface Rutina {
  id: string;
  name: string;
  description: string | null;
  schedule: string;
  human_schedule: string;
  status: string;
  last_run: string | null;
  next_run: string | null;
  target_folder: string | null;
  last_status: string | null;
  last_error: string | null;
}

export type EstadoRutina = "activas" | "ejecucion" | "fallidas" | "pausadas";

export function estadoDe(r: Rutina, iniciada: string | null): EstadoRutina {
  if (r.id === iniciada || r.status === "running") return "ejecucion";
  if (r.status === "paused") return "pausadas";
  if (r.status === "failed") return "fallidas";
  return "activas";
}

export function esListaDeRutinas(v: unknown): v is Rutina[] {
  return Array.isArray(v);
}
