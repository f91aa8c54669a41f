// The catalogue's list: the server's sign-in services and the built-in key templates
// merged into one list, then searched, filtered and grouped by category.
import { PLANTILLAS, type PlantillaClave } from "./templates";

export const CATEGORIAS = [
  "correo", "documentos", "comunicacion", "clientes", "proyectos", "pagos", "gestion",
  "marketing", "redes", "atencion", "tienda", "web", "automatizacion", "otros",
] as const;
export type Categoria = (typeof CATEGORIAS)[number];

export type EstadoServicio = "conectado" | "pendiente" | "reconectar" | "desconectado";

export interface Servicio {
  servicio: string;
  nombre: string;
  categoria: string;
  marca?: string;
  estado: EstadoServicio;
  nivel?: string;
  incluida?: boolean;
}

export interface DatosIntegraciones {
  servicios: Servicio[];
  puede_gestionar: boolean;
}

export interface EntradaCatalogo {
  id: string;
  nombre: string;
  categoria: Categoria;
  marca: string;
  sesion?: Servicio;
  clave?: PlantillaClave;
}

const esCategoria = (c: unknown): c is Categoria => typeof c === "string" && (CATEGORIAS as readonly string[]).includes(c);

/** Server services first, in the server's order, then every template not already named. */
export function construirCatalogo(
  servicios: Servicio[] | undefined,
  soloSesion = false,
  plantillas: PlantillaClave[] = PLANTILLAS,
): EntradaCatalogo[] {
  const entradas: EntradaCatalogo[] = [];
  const usadas = new Set<string>();
  for (const s of servicios ?? []) {
    if (!s || typeof s.servicio !== "string" || !/^[a-z0-9]{1,40}$/.test(s.servicio) || usadas.has(s.servicio)) continue;
    const clave = plantillas.find((p) => p.id === s.servicio);
    usadas.add(s.servicio);
    entradas.push({
      id: s.servicio,
      nombre: typeof s.nombre === "string" && s.nombre ? s.nombre : s.servicio,
      categoria: esCategoria(s.categoria) ? s.categoria : "otros",
      marca: s.marca || s.servicio,
      sesion: s,
      clave: soloSesion ? undefined : clave,
    });
  }
  if (soloSesion) return entradas;
  for (const p of plantillas) {
    if (usadas.has(p.id)) continue;
    entradas.push({ id: p.id, nombre: p.name, categoria: (p.catalogo ?? p.category) as Categoria, marca: p.id, clave: p });
  }
  return entradas;
}

/** Text compared without accents, case or surrounding spaces. */
export function normalizar(texto: string): string {
  return texto.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().trim();
}

export const estaConectada = (e: EntradaCatalogo) => e.sesion?.estado === "conectado" || e.sesion?.estado === "reconectar";

export interface Filtro {
  texto: string;
  soloConectadas: boolean;
  categoria: Categoria | "todas";
  destacados?: string[];
}

export interface Grupo {
  id: Categoria | "habituales";
  entradas: EntradaCatalogo[];
}

const rango = (e: EntradaCatalogo) => (e.sesion?.estado === "conectado" ? 0 : e.sesion?.estado === "reconectar" ? 1 : 2);
const colacion = new Intl.Collator("es");

/** Entries that pass the search and the connected toggle (before the category select). */
export function filtrar(entradas: EntradaCatalogo[], f: Omit<Filtro, "categoria">, textoCategoria: (c: Categoria) => string) {
  const q = normalizar(f.texto);
  return entradas.filter(
    (e) =>
      (!f.soloConectadas || estaConectada(e)) &&
      (!q || normalizar(e.nombre).includes(q) || normalizar(textoCategoria(e.categoria)).includes(q)),
  );
}

/** The titled boxes, in category order, with the featured ones first when nothing narrows the list. */
export function agrupar(entradas: EntradaCatalogo[], f: Filtro): Grupo[] {
  const porCategoria = f.categoria === "todas" ? entradas : entradas.filter((e) => e.categoria === f.categoria);
  const grupos: Grupo[] = [];
  let resto = porCategoria;
  if (!f.texto.trim() && f.categoria === "todas" && !f.soloConectadas && f.destacados?.length) {
    const destacadas = f.destacados
      .map((id) => porCategoria.find((e) => e.id === id))
      .filter((e): e is EntradaCatalogo => !!e);
    if (destacadas.length) {
      grupos.push({ id: "habituales", entradas: destacadas });
      resto = porCategoria.filter((e) => !destacadas.includes(e));
    }
  }
  for (const c of CATEGORIAS) {
    const del = resto
      .filter((e) => e.categoria === c)
      .sort((a, b) => rango(a) - rango(b) || colacion.compare(a.nombre, b.nombre));
    if (del.length) grupos.push({ id: c, entradas: del });
  }
  return grupos;
}

/** The JSON part of a failure's message (from its first "{"), or nothing. */
function jsonDeError(fallo: unknown): Record<string, unknown> | null {
  const mensaje = String((fallo as { message?: unknown })?.message ?? fallo ?? "");
  const i = mensaje.indexOf("{");
  if (i < 0) return null;
  try {
    const v: unknown = JSON.parse(mensaje.slice(i));
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The server's explanation (`detail`) of a failure, when it gave a text. */
export function detalleDeError(fallo: unknown): string {
  const d = jsonDeError(fallo)?.detail;
  return typeof d === "string" ? d : "";
}

/** The error code of a failed connect or disconnect: its `codigo`, else its `detail`. */
export function codigoDeError(fallo: unknown): string {
  const v = jsonDeError(fallo);
  if (typeof v?.codigo === "string") return v.codigo;
  // Some servers wrap the whole answer in `detail`.
  const d = v?.detail as { codigo?: unknown } | undefined;
  if (d && typeof d === "object" && typeof d.codigo === "string") return d.codigo;
  return detalleDeError(fallo);
}
