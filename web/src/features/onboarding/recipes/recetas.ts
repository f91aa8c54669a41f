import { esVersionMasNueva } from "../../../platform/versions";

export type GrupoReceta = "documentos" | "cuentas" | "comunicacion" | "informacion" | "organizacion" | "verlo";
export type ResultadoEscena = "documento" | "lista" | "informe" | "pagina";

export interface Receta {
  id: string;
  grupo: GrupoReceta;
  requiere: { gateway?: string[]; propias?: string[] };
  desde: string;
  escena?: { resultado: ResultadoEscena };
}

export const GRUPOS: GrupoReceta[] = ["documentos", "cuentas", "comunicacion", "informacion", "organizacion", "verlo"];

export const RECETAS: Receta[] = [
  { id: "presupuesto", grupo: "documentos", requiere: {}, desde: "0.1.7", escena: { resultado: "documento" } },
  { id: "infografia", grupo: "verlo", requiere: { propias: ["kav-infografia"] }, desde: "0.1.7", escena: { resultado: "pagina" } },
  { id: "recordatorio", grupo: "organizacion", requiere: {}, desde: "0.1.7", escena: { resultado: "lista" } },
  { id: "buscar-web", grupo: "informacion", requiere: {}, desde: "0.1.7", escena: { resultado: "informe" } },
  { id: "informe-web", grupo: "informacion", requiere: {}, desde: "0.1.7", escena: { resultado: "informe" } },
  { id: "documento-marca", grupo: "documentos", requiere: {}, desde: "0.1.7", escena: { resultado: "documento" } },
  { id: "resumir-correo", grupo: "comunicacion", requiere: {}, desde: "0.1.7" },
  { id: "tarea-programada", grupo: "organizacion", requiere: { gateway: ["jobs_admin"] }, desde: "0.1.7" },
  { id: "factura-datos", grupo: "cuentas", requiere: {}, desde: "0.1.7", escena: { resultado: "lista" } },
  { id: "pdf-escaneado", grupo: "documentos", requiere: {}, desde: "0.1.7", escena: { resultado: "documento" } },
  { id: "consolidar-excel", grupo: "cuentas", requiere: {}, desde: "0.1.7", escena: { resultado: "informe" } },
  { id: "csv-banco", grupo: "cuentas", requiere: {}, desde: "0.1.7" },
  { id: "rellenar-plantilla", grupo: "cuentas", requiere: {}, desde: "0.1.7" },
  { id: "unir-pdf", grupo: "documentos", requiere: {}, desde: "0.1.7" },
  { id: "pdf-pesado", grupo: "documentos", requiere: {}, desde: "0.1.7" },
  { id: "fotos-a-pdf", grupo: "documentos", requiere: {}, desde: "0.1.7" },
];

export interface ContextoDisponibilidad {
  gateway: Record<string, boolean> | null;
  propias: string[] | null;
}

export function requisitosCumplidos(r: Receta, ctx: ContextoDisponibilidad): boolean {
  const gatewayOk = !ctx.gateway || (r.requiere.gateway ?? []).every((f) => ctx.gateway![f] !== false);
  const propiasOk = !ctx.propias || (r.requiere.propias ?? []).every((s) => ctx.propias!.includes(s));
  return gatewayOk && propiasOk;
}

export const recetasConEscenaDisponibles = (ctx: ContextoDisponibilidad) =>
  RECETAS.filter((r) => r.escena && requisitosCumplidos(r, ctx));

/** Recipes with a scene that need no gateway feature: the tour and the sign-in showcase. */
export const recetasConEscenaSinGateway = () =>
  RECETAS.filter((r) => r.escena && !(r.requiere.gateway && r.requiere.gateway.length));

export function novedades(recetas: Receta[], desdeVersion: string | null | undefined): Receta[] {
  if (!desdeVersion) return [];
  return recetas.filter((r) => esVersionMasNueva(r.desde, desdeVersion));
}
