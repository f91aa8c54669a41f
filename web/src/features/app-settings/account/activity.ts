// The person's activity record as lines: consecutive requests in one conversation become
// one counted line; turn results are not shown at all.
export interface EventoActividad {
  id: string;
  ts: number;
  tipo: string;
  session_id?: string | null;
  nombre?: string | null;
  datos?: Record<string, unknown> | null;
}

export interface PaginaActividad {
  eventos: EventoActividad[];
  siguiente?: number | null;
}

export type ItemActividad =
  | { clase: "conversacion"; id: string; ts: number; sessionId: string | null; titulo: string | null; veces: number }
  | { clase: "evento"; evento: EventoActividad };

const texto = (v: unknown) => (typeof v === "string" ? v : null);

export function agruparActividad(eventos: EventoActividad[]): ItemActividad[] {
  const items: ItemActividad[] = [];
  for (const e of eventos) {
    if (e.tipo === "turno_resultado") continue;
    if (e.tipo === "peticion") {
      const previo = items[items.length - 1];
      const sesion = e.session_id ?? null;
      if (previo && previo.clase === "conversacion" && previo.sessionId === sesion) {
        previo.veces += 1;
        continue;
      }
      items.push({ clase: "conversacion", id: e.id, ts: e.ts, sessionId: sesion, titulo: texto(e.datos?.titulo), veces: 1 });
      continue;
    }
    items.push({ clase: "evento", evento: e });
  }
  return items;
}

/** The short detail an event line carries after its type. */
export function detalleDeEvento(e: EventoActividad): string | null {
  const d = e.datos ?? {};
  switch (e.tipo) {
    case "conversacion_creada":
      return texto(d.titulo);
    case "archivo_subido":
    case "archivo_descargado": {
      const ruta = texto(d.ruta);
      return ruta === null ? null : (ruta.split("/").pop() ?? null);
    }
    case "rutina_creada":
    case "rutina_editada":
    case "rutina_borrada":
      return texto(d.nombre);
    case "integracion_conectada":
    case "integracion_quitada":
      return texto(d.servicio);
    case "login":
      return texto(d.dispositivo);
    default:
      return null;
  }
}

/** An event's time in the short date and time of the interface language. */
export function fechaCorta(ts: number, idioma: string): string {
  const fecha = new Date(ts * 1000);
  try {
    return new Intl.DateTimeFormat(idioma === "ca-valencia" ? "ca" : idioma, { dateStyle: "short", timeStyle: "short" }).format(fecha);
  } catch {
    return fecha.toLocaleString();
  }
}
