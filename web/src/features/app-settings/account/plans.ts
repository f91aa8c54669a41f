// The plan catalogue read against the current plan: each plan's role, what moving to it
// would gain, and its price in the interface language.

export interface Integracion {
  servicio?: string;
  nombre?: string;
  marca?: string;
}

export interface Plan {
  slug: string;
  nombre: string;
  plazas?: number | null;
  uso_relativo?: number | null;
  cuota_tokens?: number | null;
  gama_integraciones?: string | null;
  integraciones?: Integracion[] | null;
  integraciones_destacadas?: Integracion[] | null;
  precio_centimos?: number | null;
  moneda?: string | null;
}

export interface Planes {
  planes: Plan[];
  plazas?: number | null;
  actual?: { plan?: string | null } | null;
}

export type RolPlan = "actual" | "superior" | "inferior" | "otro";

/** A line of a plan card: a text key of the "planes" texts and its values. */
export interface LineaPlan {
  clave: "masPlazas" | "uso" | "masCuota" | "masIntegraciones" | "personas" | "integracionesGama";
  valores: Record<string, string | number>;
}

const GAMAS = ["estandar", "media", "superior"];
const rango = (g: string | null | undefined) => (g ? GAMAS.indexOf(g) : -1);

export function rolesDePlanes(datos: Planes): RolPlan[] {
  const posicion = datos.planes.findIndex((p) => p.slug === datos.actual?.plan);
  return datos.planes.map((_, i) => (posicion < 0 ? "otro" : i === posicion ? "actual" : i > posicion ? "superior" : "inferior"));
}

export const planActual = (datos: Planes): Plan | null => datos.planes.find((p) => p.slug === datos.actual?.plan) ?? null;

export const idiomaDeFormato = (idioma: string) => (idioma === "ca-valencia" ? "ca" : idioma);

const numero = (n: number, idioma: string) =>
  new Intl.NumberFormat(idiomaDeFormato(idioma), { maximumFractionDigits: 2 }).format(n);

export function ganancias(plan: Plan, actual: Plan, idioma: string): LineaPlan[] {
  const out: LineaPlan[] = [];
  const mas = (plan.plazas ?? 0) - (actual.plazas ?? 0);
  if (mas > 0) out.push({ clave: "masPlazas", valores: { count: mas } });
  if (plan.uso_relativo != null) {
    if (plan.uso_relativo > (actual.uso_relativo ?? 1)) out.push({ clave: "uso", valores: { veces: numero(plan.uso_relativo, idioma) } });
  } else if ((actual.cuota_tokens ?? 0) > 0 && (plan.cuota_tokens ?? 0) > (actual.cuota_tokens ?? 0)) {
    const veces = Math.round(((plan.cuota_tokens ?? 0) / (actual.cuota_tokens ?? 1)) * 10) / 10;
    out.push({ clave: "masCuota", valores: { veces: numero(veces, idioma) } });
  }
  if (plan.gama_integraciones && rango(plan.gama_integraciones) > rango(actual.gama_integraciones))
    out.push({ clave: "masIntegraciones", valores: { gama: plan.gama_integraciones } });
  return out;
}

export function rasgos(plan: Plan, idioma: string): LineaPlan[] {
  const out: LineaPlan[] = [];
  if (plan.plazas != null) out.push({ clave: "personas", valores: { count: plan.plazas } });
  if (plan.uso_relativo != null) out.push({ clave: "uso", valores: { veces: numero(plan.uso_relativo, idioma) } });
  if (plan.gama_integraciones) out.push({ clave: "integracionesGama", valores: { gama: plan.gama_integraciones } });
  return out;
}

export function precio(plan: Plan, idioma: string): string {
  const moneda = plan.moneda || "EUR";
  const cantidad = (plan.precio_centimos ?? 0) / 100;
  try {
    return new Intl.NumberFormat(idiomaDeFormato(idioma), { style: "currency", currency: moneda }).format(cantidad);
  } catch {
    return `${cantidad.toFixed(2)} ${moneda}`;
  }
}

export function integracionesDe(plan: Plan): Integracion[] {
  if (plan.integraciones?.length) return plan.integraciones;
  return plan.integraciones_destacadas ?? [];
}
