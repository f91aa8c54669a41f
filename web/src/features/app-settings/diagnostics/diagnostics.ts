// The support check: which services answer, with every secret hidden before it is shown
// or copied.
import type { TFunction } from "i18next";
import { invocar_comando } from "../../../platform/ipc/client";
import { mensajeDe } from "../../../platform/errors";

export type Estado = "idle" | "running" | "ok" | "fail" | "absent";
export interface Resultado {
  status: Estado;
  raw?: unknown;
  detail?: string;
}

export interface Sonda {
  id: string;
  etiqueta: string; // key under settings:diagnostics
  sentido: string;
  llamar: () => Promise<unknown>;
}

export const SONDAS: Sonda[] = [
  { id: "conversations", etiqueta: "conversations", sentido: "conversationsMeaning", llamar: () => invocar_comando("list_sessions", { search: null }) },
  { id: "sesiones-crudo", etiqueta: "sesionesCrudo", sentido: "sesionesCrudoMeaning", llamar: () => invocar_comando("sesiones_en_crudo") },
  { id: "profiles", etiqueta: "profiles", sentido: "profilesMeaning", llamar: () => invocar_comando("list_profiles") },
  { id: "documents", etiqueta: "documents", sentido: "documentsMeaning", llamar: () => invocar_comando("list_exchange_entries", { domain: "notas", path: null }) },
  { id: "board", etiqueta: "board", sentido: "boardMeaning", llamar: () => invocar_comando("list_kanban_tasks") },
  { id: "vault", etiqueta: "vault", sentido: "vaultMeaning", llamar: () => invocar_comando("list_vault_credentials") },
  { id: "automations", etiqueta: "automations", sentido: "automationsMeaning", llamar: () => invocar_comando("list_cron_jobs") },
  { id: "skills", etiqueta: "skills", sentido: "skillsMeaning", llamar: () => invocar_comando("list_skills") },
  { id: "toolsets", etiqueta: "toolsets", sentido: "toolsetsMeaning", llamar: () => invocar_comando("list_toolsets") },
  { id: "capabilities", etiqueta: "capabilities", sentido: "capabilitiesMeaning", llamar: () => invocar_comando("gateway_capabilities") },
  { id: "connection", etiqueta: "connection", sentido: "connectionMeaning", llamar: () => invocar_comando("runtime_status", { detalle: true }) },
];

const SECRETO = /key|token|secret|password|cookie|authorization|credential/i;
export const OCULTO = "[oculto]";

/** Every value under a secret-looking name, at any depth, becomes "[oculto]". */
export function enmascarar(valor: unknown, profundidad = 0): unknown {
  // Answers are bounded by the native side; this only keeps a cycle from looping.
  if (profundidad > 256) return OCULTO;
  if (Array.isArray(valor)) return valor.map((v) => enmascarar(v, profundidad + 1));
  if (valor && typeof valor === "object") {
    const fuera: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(valor)) fuera[k] = SECRETO.test(k) ? (Array.isArray(v) ? v.map(() => OCULTO) : OCULTO) : enmascarar(v, profundidad + 1);
    return fuera;
  }
  return valor;
}

export async function ejecutarSonda(s: Sonda): Promise<Resultado> {
  try {
    return { status: "ok", raw: await s.llamar() };
  } catch (e) {
    const detail = mensajeDe(e);
    return { status: detail.startsWith("gateway returned 404:") ? "absent" : "fail", detail };
  }
}

/** The several-profiles warning, or null when there are fewer than two profiles. */
export function avisoDePerfiles(t: TFunction, r: Resultado | undefined): string | null {
  if (!r || r.status !== "ok" || !Array.isArray(r.raw)) return null;
  const perfiles = r.raw.filter((p): p is Record<string, unknown> => !!p && typeof p === "object" && !Array.isArray(p));
  if (perfiles.length < 2) return null;
  const nombre = (p: Record<string, unknown>) => String(p.name ?? p.id ?? "?");
  const principal = perfiles.find((p) => p.is_default === true) ?? perfiles.find((p) => p.id === "default") ?? perfiles[0];
  return t("settings:diagnostics.variosPerfiles", {
    total: perfiles.length,
    nombres: perfiles.map(nombre).join(", "),
    conQuien: nombre(principal),
  });
}

export function informe(t: TFunction, resultados: Record<string, Resultado>): string {
  const partes: string[] = [];
  const aviso = avisoDePerfiles(t, resultados.profiles);
  if (aviso) partes.push(`AVISO: ${aviso}`);
  for (const s of SONDAS) {
    const r = resultados[s.id];
    const etiqueta = `- ${t(`settings:diagnostics.${s.etiqueta}`)}`;
    if (!r || r.status === "idle" || r.status === "running") partes.push(`${etiqueta}: (sin probar)`);
    else if (r.status === "fail") partes.push(`${etiqueta}: ERROR -> ${r.detail}`);
    else if (r.status === "absent") partes.push(`${etiqueta}: NO DISPONIBLE en este servidor -> ${r.detail}`);
    else partes.push(`${etiqueta}: OK\n${JSON.stringify(enmascarar(r.raw), null, 2)}`);
  }
  return `${t("settings:diagnostics.reportTitle")}\n\n${partes.join("\n\n")}`;
}
