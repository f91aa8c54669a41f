// The background logo is kept in the configuration as a data URL, so it must stay small.
export const TOPE_LOGO_BYTES = 3 * 1024 * 1024;

export type ResultadoLogo = { ok: true; url: string } | { ok: false; motivo: "tipo" | "tamano" };

export function tipoDeLogo(ruta: string): string | null {
  const ext = ruta.split(/[\\/]/).pop()?.split(".").slice(1).pop()?.toLowerCase();
  if (ext === "png") return "image/png";
  if (ext === "svg") return "image/svg+xml";
  return null;
}

// Bytes a Base64 text stands for, without decoding it.
export function bytesDeBase64(b64: string): number {
  const limpio = b64.replace(/\s+/g, "");
  const relleno = limpio.endsWith("==") ? 2 : limpio.endsWith("=") ? 1 : 0;
  return Math.floor((limpio.length * 3) / 4) - relleno;
}

export function logoDesdeBase64(tipo: string, b64: string): ResultadoLogo {
  if (bytesDeBase64(b64) > TOPE_LOGO_BYTES) return { ok: false, motivo: "tamano" };
  return { ok: true, url: `data:${tipo};base64,${b64.replace(/\s+/g, "")}` };
}
