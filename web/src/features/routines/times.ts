// The times of the routines manager: the list's next run relative to now, and the
// detail's hour with a day word or a short date.

function fecha(texto: string): Date | null {
  const d = new Date(texto);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function proximaRelativa(texto: string | null, idioma: string, ahora = new Date()): string {
  if (!texto) return "—";
  const d = fecha(texto);
  if (!d) return texto;
  const minutos = Math.round((d.getTime() - ahora.getTime()) / 60_000);
  let rtf: Intl.RelativeTimeFormat;
  try {
    rtf = new Intl.RelativeTimeFormat(idioma, { numeric: "auto", style: "short" });
  } catch {
    rtf = new Intl.RelativeTimeFormat("es", { numeric: "auto", style: "short" });
  }
  if (Math.abs(minutos) < 60) return rtf.format(minutos, "minute");
  if (Math.abs(minutos) < 24 * 60) return rtf.format(Math.round(minutos / 60), "hour");
  return rtf.format(Math.round(minutos / 1440), "day");
}

function diaCivil(d: Date): number {
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
}

export function fechaDetalle(texto: string, idioma: string, ahora = new Date()): string {
  const d = fecha(texto);
  if (!d) return texto;
  const hora = `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
  const diferencia = diaCivil(d) - diaCivil(ahora);
  if (Math.abs(diferencia) <= 1) {
    let palabra: string;
    try {
      palabra = new Intl.RelativeTimeFormat(idioma, { numeric: "auto" }).format(diferencia, "day");
    } catch {
      palabra = new Intl.RelativeTimeFormat("es", { numeric: "auto" }).format(diferencia, "day");
    }
    return `${palabra.charAt(0).toLocaleUpperCase(idioma)}${palabra.slice(1)}, ${hora}`;
  }
  const opciones: Intl.DateTimeFormatOptions = { weekday: "short", day: "numeric", month: "short" };
  if (d.getFullYear() !== ahora.getFullYear()) opciones.year = "numeric";
  let texto2: string;
  try {
    texto2 = new Intl.DateTimeFormat(idioma, opciones).format(d);
  } catch {
    texto2 = new Intl.DateTimeFormat("es", opciones).format(d);
  }
  return `${texto2}, ${hora}`;
}
