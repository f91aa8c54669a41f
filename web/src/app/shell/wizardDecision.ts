// The first-use wizard gate's decisions, kept pure so they can be checked as a table.
export type RolAsistente = "fallo" | "cargando" | "titular" | "miembro" | "sin-broker";
export type DecisionAsistente = "mostrar" | "seguir" | "esperar";

export const ESPERA_MAXIMA_PERSONALIZACION_MS = 3000;

export function rolDelUsuario(q: {
  fallo: boolean;
  cargando: boolean;
  esperaAgotada: boolean;
  disponible: boolean;
  puedeEditar: boolean;
}): RolAsistente {
  if (q.fallo) return "fallo";
  if (q.cargando) return q.esperaAgotada ? "fallo" : "cargando";
  if (!q.disponible) return "sin-broker";
  return q.puedeEditar ? "titular" : "miembro";
}

export function decidirAsistente(d: {
  abiertoABajoPedido: boolean;
  ruta: string;
  yaVisto: boolean;
  rol: RolAsistente;
}): DecisionAsistente {
  if (d.abiertoABajoPedido) return "mostrar";
  if (d.ruta === "/avatar-widget" || d.yaVisto) return "seguir";
  if (d.rol === "cargando") return "esperar";
  if (d.rol === "titular") return "mostrar";
  return "seguir";
}
