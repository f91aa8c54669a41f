// Schedules arrive as cron expressions, English phrases ("every 2h", "weekdays at 9am")
// or one-off dates; these rules compare them and turn each into a sentence.
import type { TFunction } from "i18next";

export function normalizar(texto: string): string {
  return texto.trim().toLowerCase().replace(/\s+/g, " ");
}

const UNIDADES: Record<string, number> = {
  m: 1, min: 1, mins: 1, minute: 1, minutes: 1,
  h: 60, hr: 60, hrs: 60, hour: 60, hours: 60,
  d: 1440, day: 1440, days: 1440,
};

/** Minutes of a duration phrase ("90 minutes", "2h", "day"), or null. */
export function duracionEnMinutos(texto: string): number | null {
  const m = /^(\d*)\s*([a-z]+)$/.exec(texto);
  if (!m || !(m[2] in UNIDADES)) return null;
  const n = m[1] === "" ? 1 : Number(m[1]);
  if (!Number.isFinite(n) || n === 0) return null;
  return n * UNIDADES[m[2]];
}

const DIAS: Record<string, number> = {
  sunday: 0, sun: 0, monday: 1, mon: 1, tuesday: 2, tue: 2, tues: 2, wednesday: 3, wed: 3, weds: 3,
  thursday: 4, thu: 4, thur: 4, thurs: 4, friday: 5, fri: 5, saturday: 6, sat: 6,
};

/** "9am", "19:30", "noon" -> [hour, minute], or null. */
export function leerHora(texto: string): [number, number] | null {
  const s = texto.replace(/\s+/g, "");
  if (s === "noon" || s === "midday") return [12, 0];
  if (s === "midnight") return [0, 0];
  const m = /^(\d{1,2})(?::?(\d{2}))?(am|pm)?$/.exec(s);
  if (!m) return null;
  let hora = Number(m[1]);
  const minuto = m[2] === undefined ? 0 : Number(m[2]);
  if (m[3]) {
    if (hora < 1 || hora > 12) return null;
    hora = (hora % 12) + (m[3] === "pm" ? 12 : 0);
  }
  if (hora > 23 || minuto > 59) return null;
  return [hora, minuto];
}

/** A day-and-time phrase as a cron expression, or null. */
export function fraseDiaHora(texto: string): string | null {
  const palabras = texto.toLowerCase().replace(/,/g, " ").split(/\s+/).filter(Boolean);
  if (!palabras.length) return null;
  let dias: string;
  let resto: string[];
  const primera = palabras[0];
  if (["day", "daily", "everyday"].includes(primera)) {
    dias = "*";
    resto = palabras.slice(1);
  } else if (["weekday", "weekdays"].includes(primera)) {
    dias = "1-5";
    resto = palabras.slice(1);
  } else if (["weekend", "weekends"].includes(primera)) {
    dias = "0,6";
    resto = palabras.slice(1);
  } else {
    const vistos: number[] = [];
    let i = 0;
    for (; i < palabras.length; i++) {
      const p = palabras[i];
      if (p === "and") continue;
      if (!(p in DIAS)) break;
      if (!vistos.includes(DIAS[p])) vistos.push(DIAS[p]);
    }
    if (!vistos.length) return null;
    dias = vistos.join(",");
    resto = palabras.slice(i);
  }
  if (resto[0] === "at") resto = resto.slice(1);
  if (!resto.length) return null;
  const hora = leerHora(resto.join(""));
  if (!hora) return null;
  return `${hora[1]} ${hora[0]} * * ${dias}`;
}

const UNA_VEZ = /^(?:once at )?(\d{4})-(\d{2})-(\d{2})[t ](\d{2}):(\d{2})$/;

/** The form two schedules are compared in. */
export function normalizarHorario(texto: string): string {
  const n = normalizar(texto);
  if (!n) return "";
  const sinEvery = n.startsWith("every ") ? n.slice(6) : n;
  const cron = fraseDiaHora(sinEvery);
  if (cron) return cron;
  const min = duracionEnMinutos(sinEvery);
  if (min !== null) return `every ${min}m`;
  const u = UNA_VEZ.exec(sinEvery);
  if (u) return `once ${u[1]}-${u[2]}-${u[3]} ${u[4]}:${u[5]}`;
  return n;
}

function aLas(t: TFunction, hora: number, minuto: number): string {
  return t("cron.horario.aLas", { count: hora, hora: `${hora}:${String(minuto).padStart(2, "0")}` });
}

export function textoIntervalo(t: TFunction, minutos: number): string {
  if (minutos % 1440 === 0) return t("cron.horario.cadaDias", { count: minutos / 1440 });
  if (minutos % 60 === 0) return t("cron.horario.cadaHoras", { count: minutos / 60 });
  return t("cron.horario.cadaMinutos", { count: minutos });
}

function textoDuracion(t: TFunction, minutos: number): string {
  if (minutos % 1440 === 0) return t("cron.horario.dias", { count: minutos / 1440 });
  if (minutos % 60 === 0) return t("cron.horario.horas", { count: minutos / 60 });
  return t("cron.horario.minutos", { count: minutos });
}

function paso(campo: string): number | null {
  if (campo === "*") return 1;
  const m = /^\*\/(\d+)$/.exec(campo);
  return m ? Number(m[1]) : null;
}

function diaDeCron(item: string): number | null {
  if (/^[0-7]$/.test(item)) return Number(item) % 7;
  return item in DIAS ? DIAS[item] : null;
}

function listaHablada(idioma: string, partes: string[]): string {
  try {
    return new Intl.ListFormat(idioma, { type: "conjunction" }).format(partes);
  } catch {
    return partes.join(", ");
  }
}

/** A cron expression described, or null. */
export function describirCron(t: TFunction, idioma: string, expr: string): string | null {
  const campos = normalizar(expr).split(" ");
  if (campos.length !== 5) return null;
  const [min, hora, dom, mes, dow] = campos;
  if (mes !== "*") return null;
  if (hora === "*" && dom === "*" && dow === "*") {
    const p = paso(min);
    return p && p > 0 ? textoIntervalo(t, p) : null;
  }
  if (min === "0" && dom === "*" && dow === "*" && hora.startsWith("*")) {
    const p = paso(hora);
    return p && p > 0 ? textoIntervalo(t, p * 60) : null;
  }
  if (!/^\d{1,2}$/.test(min) || !/^\d{1,2}$/.test(hora)) return null;
  const m = Number(min);
  const h = Number(hora);
  if (m > 59 || h > 23) return null;
  const a = aLas(t, h, m);
  if (dom !== "*") {
    if (!/^\d{1,2}$/.test(dom) || Number(dom) < 1 || Number(dom) > 31 || dow !== "*") return null;
    return t("cron.horario.mensual", { dia: Number(dom), aLas: a });
  }
  if (dow === "*") return t("cron.horario.diario", { aLas: a });
  const dias = new Set<number>();
  for (const item of dow.split(",")) {
    const r = item.split("-");
    if (r.length === 1) {
      const d = diaDeCron(item);
      if (d === null) return null;
      dias.add(d);
    } else if (r.length === 2) {
      const desde = /^[0-7]$/.test(r[0]) ? Number(r[0]) : diaDeCron(r[0]);
      const hasta = /^[0-7]$/.test(r[1]) ? Number(r[1]) : diaDeCron(r[1]);
      if (desde === null || hasta === null || hasta < desde) return null;
      for (let d = desde; d <= hasta; d++) dias.add(d % 7);
    } else {
      return null;
    }
  }
  const clave = [...dias].sort((x, y) => x - y).join(",");
  if (dias.size === 7) return t("cron.horario.diario", { aLas: a });
  if (clave === "1,2,3,4,5") return t("cron.horario.entreSemana", { aLas: a });
  if (clave === "0,6") return t("cron.horario.finDeSemana", { aLas: a });
  const nombres = [...dias].sort((x, y) => ((x + 6) % 7) - ((y + 6) % 7)).map((d) => t(`cron.horario.dia.${d}`));
  return t("cron.horario.semanal", { dias: listaHablada(idioma, nombres), aLas: a });
}

function fechaEscrita(idioma: string, anio: number, mes: number, dia: number): string {
  const fecha = new Date(Date.UTC(anio, mes - 1, dia, 12));
  const opciones: Intl.DateTimeFormatOptions = { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" };
  try {
    return new Intl.DateTimeFormat(idioma, opciones).format(fecha);
  } catch {
    return new Intl.DateTimeFormat("es", opciones).format(fecha);
  }
}

/** The sentence of one schedule text, or null when no rule understands it. */
export function fraseHorario(t: TFunction, idioma: string, texto: string): string | null {
  const n = normalizar(texto);
  if (!n) return null;
  const u = UNA_VEZ.exec(n);
  if (u) {
    const [anio, mes, dia, h, m] = u.slice(1).map(Number);
    if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || h > 23 || m > 59) return null;
    return t("cron.horario.unaVez", { fecha: fechaEscrita(idioma, anio, mes, dia), aLas: aLas(t, h, m) });
  }
  const en = /^(?:once )?in (.+)$/.exec(n);
  if (en) {
    const min = duracionEnMinutos(en[1]);
    if (min !== null) return t("cron.horario.unaVezEn", { duracion: textoDuracion(t, min) });
  }
  const sinEvery = n.startsWith("every ") ? n.slice(6) : null;
  if (sinEvery !== null) {
    const cron = fraseDiaHora(sinEvery);
    if (cron) return describirCron(t, idioma, cron);
    const min = duracionEnMinutos(sinEvery);
    if (min !== null) return textoIntervalo(t, min);
  } else {
    const cron = fraseDiaHora(n);
    if (cron) return describirCron(t, idioma, cron);
    const min = duracionEnMinutos(n);
    if (min !== null) return textoIntervalo(t, min);
  }
  return describirCron(t, idioma, n);
}

export interface HorarioGuardado {
  name: string;
  schedule: string;
  schedule_display: string;
}

export function leerHorariosGuardados(crudo: string | null): HorarioGuardado[] {
  if (!crudo) return [];
  try {
    const lista: unknown = JSON.parse(crudo);
    if (!Array.isArray(lista)) return [];
    return lista.filter(
      (e): e is HorarioGuardado =>
        !!e && typeof e === "object" && typeof e.name === "string" && typeof e.schedule === "string" && typeof e.schedule_display === "string",
    );
  } catch {
    return [];
  }
}

/**
 * Whether a routine runs at a time of day (a cron hour, a day-and-time phrase, a one-off date)
 * rather than at an interval. Those times are the agent's, in UTC.
 */
export function horarioConHora(rutina: { schedule: string; human_schedule: string }): boolean {
  return [rutina.schedule, rutina.human_schedule].some((texto) => {
    const n = normalizarHorario(texto);
    if (n.startsWith("once ")) return true;
    const campos = n.split(" ");
    return campos.length === 5 && /^\d{1,2}$/.test(campos[1]);
  });
}

/**
 * The zone each time of the detail is read in, named only where it could mislead: the agent
 * keeps a schedule's times in UTC while the next run is shown in this computer's time, and
 * in a zone away from UTC the two would read as a contradiction.
 */
export function zonasDelDetalle(rutina: { schedule: string; human_schedule: string }, ahora = new Date()): { horario: "utc" | null; proxima: "local" | null } {
  if (ahora.getTimezoneOffset() === 0 || !horarioConHora(rutina)) return { horario: null, proxima: null };
  return { horario: "utc", proxima: "local" };
}

/** What the manager shows as a routine's schedule. */
export function horarioMostrado(
  t: TFunction,
  idioma: string,
  rutina: { name: string; schedule: string; human_schedule: string },
  guardados: HorarioGuardado[],
): string {
  const nombre = normalizar(rutina.name);
  const formas = new Set([normalizarHorario(rutina.schedule), normalizarHorario(rutina.human_schedule)]);
  for (let i = guardados.length - 1; i >= 0; i--) {
    const g = guardados[i];
    if (normalizar(g.name) === nombre && formas.has(normalizarHorario(g.schedule))) return g.schedule_display;
  }
  return fraseHorario(t, idioma, rutina.human_schedule) ?? fraseHorario(t, idioma, rutina.schedule) ?? (rutina.human_schedule || rutina.schedule);
}
