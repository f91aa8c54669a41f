// Timestamps as the agent writes them (RFC 3339, or seconds or milliseconds as numbers or text),
// the age group of a conversation and the short relative time shown beside it.
import i18n from "../../platform/i18n";

/** Below this a number counts as seconds since the epoch, above it as milliseconds. */
const LIMITE_SEGUNDOS = 1e11;

const desdeNumero = (n: number) => (n < LIMITE_SEGUNDOS ? Math.round(n * 1000) : Math.round(n));

export function parseTimestamp(valor: unknown): number | null {
  if (typeof valor === "number") {
    if (!Number.isFinite(valor) || valor <= 0) return null;
    return desdeNumero(valor);
  }
  if (typeof valor !== "string") return null;
  const t = valor.trim();
  if (!t) return null;
  const n = Number(t);
  if (Number.isFinite(n)) return n > 0 ? desdeNumero(n) : null;
  const fecha = Date.parse(t);
  return Number.isFinite(fecha) && fecha > 0 ? fecha : null;
}

export type ClaveEtapa = "today" | "yesterday" | "this_week" | "this_month" | "older";

export const SESSION_STAGES: readonly { key: ClaveEtapa; labelKey: string }[] = [
  { key: "today", labelKey: "stages.today" },
  { key: "yesterday", labelKey: "stages.yesterday" },
  { key: "this_week", labelKey: "stages.thisWeek" },
  { key: "this_month", labelKey: "stages.thisMonth" },
  { key: "older", labelKey: "stages.older" },
];

export const ETAPA_FIJADAS = "pinned";

const DIA = 24 * 60 * 60 * 1000;

export function sessionStage(valor: unknown, ahora: Date = new Date()): ClaveEtapa {
  const t = parseTimestamp(valor);
  if (t === null) return "older";
  const medianoche = new Date(ahora.getFullYear(), ahora.getMonth(), ahora.getDate()).getTime();
  if (t >= medianoche) return "today";
  if (t >= medianoche - DIA) return "yesterday";
  if (t >= medianoche - 7 * DIA) return "this_week";
  if (t >= medianoche - 30 * DIA) return "this_month";
  return "older";
}

export function formatRelativeTime(valor: unknown, ahora: number = Date.now()): string {
  if (valor === null || valor === undefined || valor === "") return "";
  let t: number | null = null;
  const comoTexto = typeof valor === "string" ? valor.trim() : null;
  const fecha = typeof valor === "string" || typeof valor === "number" ? Date.parse(String(valor)) : NaN;
  // A bare number also parses as a year; only text that is not a number is read as a date.
  const numerico = typeof valor === "number" || (comoTexto !== null && comoTexto !== "" && Number.isFinite(Number(comoTexto)));
  if (!numerico && Number.isFinite(fecha)) t = fecha;
  else {
    const n = typeof valor === "number" ? valor : Number(comoTexto);
    if (numerico && Number.isFinite(n) && n > 0) t = desdeNumero(n);
  }
  if (t === null) return String(valor);
  const d = ahora - t;
  if (d < 60_000) return i18n.t("common:time.justNow");
  if (d < 3_600_000) return i18n.t("common:time.minutesAgo", { count: Math.floor(d / 60_000) });
  if (d < DIA) return i18n.t("common:time.hoursAgo", { count: Math.floor(d / 3_600_000) });
  return i18n.t("common:time.daysAgo", { count: Math.floor(d / DIA) });
}
