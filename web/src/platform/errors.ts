// Failure texts told in plain words, each with a support code the support team can look up.
import i18n from "./i18n";

export type ClaseError =
  | "conexion"
  | "cortada"
  | "ocupado"
  | "sesion"
  | "noExiste"
  | "ipNoPermitida"
  | "avisoPendiente"
  | "cuentaAgotada"
  | "conversacionAjena"
  | "servidor"
  | "desconocido";

export const CODIGOS_CLASE: Record<ClaseError, string> = {
  conexion: "KV-C1W7",
  cortada: "KV-C2S5",
  ocupado: "KV-O6F3",
  sesion: "KV-S3J8",
  noExiste: "KV-N5X2",
  ipNoPermitida: "KV-I4P6",
  avisoPendiente: "KV-A2V7",
  // Its own code, so support can tell an exhausted plan from a server failure.
  cuentaAgotada: "KV-Q3A6",
  conversacionAjena: "KV-P7D3",
  servidor: "KV-V8E4",
  desconocido: "KV-U1Y9",
};

export type TipoTecnico =
  | "cuota"
  | "credenciales"
  | "conversacionLarga"
  | "tareaLarga"
  | "sinRespuesta"
  | "respuestaInvalida"
  | "arranque"
  | "generico";

export const CODIGOS_TECNICOS: Record<TipoTecnico, string> = {
  cuota: "KV-R4M9",
  credenciales: "KV-K7Q2",
  conversacionLarga: "KV-L5C3",
  tareaLarga: "KV-I9B6",
  sinRespuesta: "KV-T2V8",
  respuestaInvalida: "KV-M8D1",
  arranque: "KV-G3H5",
  generico: "KV-Z0N4",
};

// Tested in this order; the first kind with a matching pattern wins.
const PATRONES_TECNICOS: [Exclude<TipoTecnico, "generico">, RegExp[]][] = [
  [
    "cuota",
    [/rate[ -]limited/i, /billing or credits/i, /credit exhaustion/i, /usage\/credit/i, /\bquota\b/i],
  ],
  [
    "credenciales",
    [/provider authentication failed/i, /auth is missing/i, /access_token/i, /not entitled to/i, /ostrel auth\b/i],
  ],
  [
    "conversacionLarga",
    [
      /conversation is too long/i,
      /context length exceeded/i,
      /exceeds the model/i,
      /payload too large/i,
      /request as too large/i,
      /max compression attempts/i,
      /output length exceeds/i,
    ],
  ],
  ["tareaLarga", [/iteration budget exhausted/i, /maximum iterations/i]],
  [
    "sinRespuesta",
    [
      /no response from provider/i,
      /no first stream event/i,
      /didn'?t answer after all retries/i,
      /could not open a stream/i,
      /no events from/i,
      /no model progress/i,
      /sent no events/i,
      /api failed after/i,
      /provider may be experiencing issues/i,
    ],
  ],
  ["respuestaInvalida", [/invalid responses/i, /invalid api response/i, /empty response from model/i]],
  ["arranque", [/failed to initiali[sz]e agent/i, /tool guardrail halted/i]],
];

const PISTAS_GENERICAS: RegExp[] = [
  /\bprovider\b/i,
  /\bretry\b/i,
  /\bretries\b/i,
  /\battempts?\b/i,
  /`ostrel /i,
  /\bostrel (auth|model|config)\b/i,
  /\/retry\b/i,
  /\/model\b/i,
  /\btraceback\b/i,
  /\bexception\b/i,
  /\bfallback\b/i,
  /\bmodel:/i,
];

const MARCA_AVISO = /^\s*(⚠️|⚠|❌|🚫|⛔)/u;

export function tieneMarcaDeAviso(texto: string): boolean {
  return MARCA_AVISO.test(texto);
}

function primerTipoQueCoincide(texto: string): TipoTecnico | null {
  for (const [tipo, patrones] of PATRONES_TECNICOS) {
    if (patrones.some((p) => p.test(texto))) return tipo;
  }
  return null;
}

export function classify_error(texto: string): ClaseError {
  if (!texto) return "desconocido";
  const t = texto.toLowerCase();
  const contiene = (...partes: string[]) => partes.some((p) => t.includes(p));
  if (contiene("ip_no_permitida")) return "ipNoPermitida";
  if (contiene("aviso_pendiente")) return "avisoPendiente";
  if (/\b402\b/.test(t) || contiene("cuenta agotada")) return "cuentaAgotada";
  if (contiene("permission_denied")) return "conversacionAjena";
  if (/\b404\b/.test(t) || contiene("not found")) return "noExiste";
  if (/\b429\b/.test(t) || contiene("too many", "rate_limit", "concurrent runs")) return "ocupado";
  if (contiene("before the task finished")) return "cortada";
  if (
    contiene(
      "event source",
      "decoding response body",
      "connection",
      "connect",
      "timed out",
      "timeout",
      "unreachable",
      "not reachable",
      "probe failed",
      "dns",
      "network",
    )
  )
    return "conexion";
  if (contiene("401", "unauthorized", "authentication")) return "sesion";
  if (/\b5\d\d\b/.test(t) || contiene("server_error", "operation interrupted")) return "servidor";
  return "desconocido";
}

export interface RespuestaTecnica {
  kind: TipoTecnico;
  code: string;
}

/** Recognises a reply of the agent that reports a failure in technical words. */
export function technical_reply(texto: string): RespuestaTecnica | null {
  if (!texto || !tieneMarcaDeAviso(texto)) return null;
  const tipo = primerTipoQueCoincide(texto) ?? (PISTAS_GENERICAS.some((p) => p.test(texto)) ? "generico" : null);
  return tipo ? { kind: tipo, code: CODIGOS_TECNICOS[tipo] } : null;
}

const PATRONES_TECNICO: RegExp[] = [
  /gateway returned/i,
  /gateway is not/i,
  /event source/i,
  /internal error/i,
  // How the native side's HTTP client prints its own failures.
  /\bcurl\b/i,
  /transport\s*\(/i,
  /traceback/i,
  /\{\s*"error"/i,
  /status code/i,
  /\bostrel\b/i,
  /\bprovider\b/i,
  /access_token/i,
  /api key/i,
  /os error/i,
  /errno/i,
  /\bhttps?:\/\//i,
  /\bhttp [45]\d\d\b/i,
  /stream ended/i,
  /timed out/i,
  /unauthori[sz]ed/i,
];

export function is_technical(texto: string): boolean {
  if (!texto) return false;
  return tieneMarcaDeAviso(texto) || PATRONES_TECNICO.some((p) => p.test(texto));
}

function tipoTecnicoDe(texto: string): TipoTecnico | null {
  const respuesta = technical_reply(texto);
  if (respuesta) return respuesta.kind;
  if (/\bprovider\b/i.test(texto) || /\bostrel auth\b/i.test(texto) || /access_token/i.test(texto) || /\bcodex\b/i.test(texto)) {
    return primerTipoQueCoincide(texto) ?? "generico";
  }
  return null;
}

/** The sentence a user sees for a failure text. */
export function humanise_error(texto: string): string {
  if (!texto) return "";
  const tipo = tipoTecnicoDe(texto);
  if (tipo) return i18n.t(`chat:erroresTecnicos.${tipo}`, { codigo: CODIGOS_TECNICOS[tipo] });
  const clase = classify_error(texto);
  return i18n.t("chat:errores.conCodigo", {
    mensaje: i18n.t(`chat:errores.${clase}`),
    codigo: CODIGOS_CLASE[clase],
  });
}

/** A failure's own words: its message when it has one, else the value as text. */
export function mensajeDe(e: unknown): string {
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}
