import { describe, expect, it } from "vitest";
import { classify_error, humanise_error, is_technical, technical_reply } from "./errors";

describe("classify_error", () => {
  it.each([
    ["", "desconocido"],
    ["gateway is not reachable: error sending request", "conexion"],
    ["gateway returned 409: permission_denied", "conversacionAjena"],
    ['gateway returned 403: {"codigo":"ip_no_permitida"}', "ipNoPermitida"],
    ["gateway returned 428: aviso_pendiente", "avisoPendiente"],
    ["gateway returned 402: payment required", "cuentaAgotada"],
    ["cuenta agotada", "cuentaAgotada"],
    ["gateway returned 404: session not found", "noExiste"],
    ["gateway returned 429: too many runs", "ocupado"],
    ["too many concurrent runs", "ocupado"],
    ["the stream ended before the task finished", "cortada"],
    ["operation timed out after 30000 ms", "conexion"],
    ["HTTP 503", "servidor"],
    ["HTTP 401", "sesion"],
    ["connection refused (401)", "conexion"],
    ["authentication required", "sesion"],
    ["server_error", "servidor"],
    ["operation interrupted", "servidor"],
    ["code 5000 happened", "desconocido"],
    ["algo raro", "desconocido"],
  ])("%j → %s", (texto, clase) => {
    expect(classify_error(texto)).toBe(clase);
  });
});

describe("technical_reply", () => {
  it.each([
    ["⚠️ API call failed after 3 retries: HTTP 429 rate limited", "cuota", "KV-R4M9"],
    ["  ⚠ Provider authentication failed", "credenciales", "KV-K7Q2"],
    ["❌ context length exceeded", "conversacionLarga", "KV-L5C3"],
    ["⛔ Iteration budget exhausted", "tareaLarga", "KV-I9B6"],
    ["🚫 The model didnt answer after all retries", "sinRespuesta", "KV-T2V8"],
    ["⚠️ Empty response from model", "respuestaInvalida", "KV-M8D1"],
    ["⚠️ Failed to initialise agent", "arranque", "KV-G3H5"],
    ["⚠️ Traceback (most recent call last)", "generico", "KV-Z0N4"],
    ["⚠️ run `ostrel auth` again", "credenciales", "KV-K7Q2"],
    ["⚠️ check ostrel config please", "generico", "KV-Z0N4"],
  ])("%j → %s", (texto, kind, code) => {
    expect(technical_reply(texto)).toEqual({ kind, code });
  });

  it.each([
    ["API call failed after 3 retries: HTTP 429 rate limited"],
    ["⚠️ Recuerda revisar la factura antes del viernes"],
    [""],
  ])("%j is not a technical reply", (texto) => {
    expect(technical_reply(texto)).toBeNull();
  });
});

describe("is_technical", () => {
  it.each([
    ["gateway returned 500: boom", true],
    ["gateway is not reachable: x", true],
    ["internal error: navegador_url_invalida", true],
    ["curl: (7) Failed to connect", true],
    ["Transport (dns)", true],
    ['{ "error": "x" }', true],
    ["see https://example.org", true],
    ["HTTP 502 from upstream", true],
    ["stream ended", true],
    ["Unauthorised", true],
    ["⚠️ Recuerda revisar la factura", true],
    ["Verifica tu usuario y contraseña", false],
    ["No se pudo guardar la nota", false],
    ["", false],
  ])("%j → %s", (texto, esperado) => {
    expect(is_technical(texto)).toBe(esperado);
  });
});

describe("humanise_error", () => {
  it.each([
    ["", ""],
    [
      "gateway is not reachable: error sending request",
      "Se cortó la conexión mientras respondía. Vuelve a intentarlo. (código KV-C1W7)",
    ],
    ["HTTP 503", "Kav no pudo terminar esta tarea. Inténtalo de nuevo en un momento. (código KV-V8E4)"],
    [
      "⚠️ API call failed after 3 retries: HTTP 429 rate limited",
      "Ahora mismo he llegado al límite de trabajo que tengo disponible. Vuelve a intentarlo en un rato. Si se repite, avisa a soporte con este código: KV-R4M9.",
    ],
    [
      // Without the warning mark, a provider failure is still told as a technical one.
      "provider returned garbage",
      "Algo ha fallado por nuestra parte. Vuelve a intentarlo. Si se repite, avisa a soporte con este código: KV-Z0N4.",
    ],
    [
      "access_token expired; no response from provider",
      "No he podido conectar con mi servicio en este momento. No es nada que hayas hecho tú. Si se repite, avisa a soporte con este código: KV-K7Q2.",
    ],
    ["algo raro", "Algo no ha ido bien. Vuelve a intentarlo. (código KV-U1Y9)"],
  ])("%j", (texto, esperado) => {
    expect(humanise_error(texto)).toBe(esperado);
  });
});
