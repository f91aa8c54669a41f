import { beforeAll, describe, expect, it } from "vitest";
import i18n from "./i18n";
import { textoDeFalloDeEntrada } from "./signInErrors";

beforeAll(() => i18n.changeLanguage("es"));

describe("a failed sign-in in the sign-in screen's words", () => {
  it.each<[string, string | null, string | null]>([
    ["gateway is not reachable: error sending request", "gateway_unreachable", "No se puede conectar con el servidor. Comprueba tu conexión a internet y vuelve a intentarlo (código KV-C1W7)."],
    ["operation timed out after 30000 ms", "timeout", "El servidor ha tardado demasiado en contestar. Vuelve a intentarlo en un momento (código KV-C1W7)."],
    // The kind decides even when the message reads like something else.
    ["Usuario bloqueado", "gateway_unreachable", "No se puede conectar con el servidor. Comprueba tu conexión a internet y vuelve a intentarlo (código KV-C1W7)."],
    ["gateway returned 503: upstream", "gateway_response", "El servidor no ha podido iniciar tu sesión ahora mismo. Vuelve a intentarlo en un momento (código KV-V8E4)."],
    ["gateway returned 429: too many", "gateway_response", "Ha habido demasiados intentos seguidos. Espera un momento y vuelve a intentarlo (código KV-O6F3)."],
    ["gateway returned 401: unauthorized", "gateway_response", "Verifica tu usuario y contraseña"],
    ["internal error: keyring: locked", "internal", "No se ha podido iniciar sesión. Vuelve a intentarlo (código KV-U1Y9)."],
    ["La cuenta está bloqueada", "gateway_response", "La cuenta está bloqueada"],
    ["", "internal", null],
  ])("%s (%s)", (error, kind, esperado) => {
    const texto = textoDeFalloDeEntrada(error, kind);
    expect(texto).toBe(esperado);
    // Never the chat's sentence about a reply cut short.
    expect(texto ?? "").not.toMatch(/respond/i);
  });
});
