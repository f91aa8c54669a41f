// A failed sign-in told in the sign-in screen's own words: the chat's sentences speak of a
// reply or a task, which the user signing in has not asked for.
import i18n from "./i18n";
import { classify_error, CODIGOS_CLASE, is_technical } from "./errors";

/** The sentence for a failed sign-in, given the store's error text and kind; null without one. */
export function textoDeFalloDeEntrada(error: string | null | undefined, kind: string | null | undefined): string | null {
  if (!error) return null;
  const transporte = kind === "gateway_unreachable" || kind === "timeout";
  // The server's own sentence (a blocked account, a locked user) is shown as it came.
  if (!transporte && !is_technical(error)) return error;
  const clase = kind === "gateway_unreachable" || kind === "timeout" ? "conexion" : classify_error(error);
  const codigo = CODIGOS_CLASE[clase];
  switch (clase) {
    case "conexion":
      return kind === "timeout" || /timed out|timeout/i.test(error)
        ? i18n.t("auth:errores.sinRespuesta", { codigo })
        : i18n.t("auth:errores.sinConexion", { codigo });
    case "ocupado":
      return i18n.t("auth:errores.ocupado", { codigo });
    case "servidor":
      return i18n.t("auth:errores.servidor", { codigo });
    case "sesion":
      return i18n.t("auth:toasts.signInFailedFallback");
    case "ipNoPermitida":
      return i18n.t("auth:ipNoPermitida");
    default:
      return i18n.t("auth:errores.desconocido", { codigo });
  }
}
