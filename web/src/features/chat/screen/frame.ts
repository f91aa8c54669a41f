// The pure rules of the chat screen's frame: the sessions column's width, the time bands of the
// welcome screen and the draw of suggestion cards.

export const ANCHO_POR_DEFECTO = 280;
export const ANCHO_MINIMO = 220;
export const ANCHO_MAXIMO = 500;
export const ANCHO_CIERRE = 150;

export function leerAncho(guardado: string | null): number {
  const n = Number(guardado);
  if (guardado === null || guardado.trim() === "" || !Number.isFinite(n) || n < ANCHO_MINIMO) return ANCHO_POR_DEFECTO;
  return Math.min(ANCHO_MAXIMO, n);
}

/** The conversation keeps this much beside the sessions column while the column can still narrow. */
export const ANCHO_CONVERSACION_HOLGADO = 420;

/**
 * The column's width as drawn in a page `pagina` wide: the chosen width, narrowed (not below the
 * minimum) where it would leave the conversation less than its comfortable width, as in a small
 * window under a desktop's text scaling.
 */
export function anchoMostrado(elegido: number, pagina: number): number {
  return Math.min(elegido, Math.max(ANCHO_MINIMO, pagina - ANCHO_CONVERSACION_HOLGADO));
}

export function anchoAlArrastrar(inicio: number, movimiento: number): { abierto: boolean; ancho: number } {
  const nuevo = inicio + movimiento;
  if (nuevo < ANCHO_CIERRE) return { abierto: false, ancho: inicio };
  return { abierto: true, ancho: Math.min(ANCHO_MAXIMO, Math.max(ANCHO_MINIMO, nuevo)) };
}

export type Franja = "manana" | "tarde" | "noche";

export function franjaDe(hora: number): Franja {
  if (hora >= 6 && hora < 12) return "manana";
  if (hora >= 12 && hora < 20) return "tarde";
  return "noche";
}

export const SUGERENCIAS: readonly { id: string; franjas: Franja[] }[] = [
  ...["bandejas", "sector", "pendiente-responder", "plan-del-dia", "vencimientos", "abierto-ayer", "reuniones-hoy", "clientes-esperando"].map(
    (id) => ({ id, franjas: ["manana" as Franja] }),
  ),
  ...[
    "seguimiento-presupuestos", "correo-seguimiento", "pdf-con-marca", "comparar-presupuestos", "buscar-proveedores",
    "infografia-conversacion", "cliente-mas-factura", "borrador-propuesta",
  ].map((id) => ({ id, franjas: ["tarde" as Franja] })),
  ...["resumen-del-dia", "sin-cerrar", "prioridades-manana", "resumen-semana", "recordatorio-manana", "resumen-automatico"].map((id) => ({
    id,
    franjas: ["noche" as Franja],
  })),
  ...["que-sabes-hacer", "que-datos-necesitas", "analizar-excel", "buscar-en-conversaciones", "ordenar-archivos", "declinar-propuesta"].map(
    (id) => ({ id, franjas: [] as Franja[] }),
  ),
];

export function permitidas(franja: Franja): string[] {
  return SUGERENCIAS.filter((s) => s.franjas.length === 0 || s.franjas.includes(franja)).map((s) => s.id);
}

/** Three distinct cards from a partial Fisher–Yates shuffle. */
export function sortearTres(lista: string[], azar: () => number = Math.random): string[] {
  const copia = [...lista];
  const n = Math.min(3, copia.length);
  for (let i = 0; i < n; i++) {
    const j = i + Math.floor(azar() * (copia.length - i));
    [copia[i], copia[j]] = [copia[j], copia[i]];
  }
  return copia.slice(0, n);
}
