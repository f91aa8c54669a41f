/*
 * Asks the server for its retention policy and, when that policy wants it, registers an uploaded
 * file under its conversation. Failures are treated differently on each side of that decision:
 * until the policy is known to ask for registration, a CommandError only ends the work quietly or
 * with a warning; from then on it becomes file_registration.
 */
#include "commands/file_ownership.hpp"

#include <fmt/format.h>

#include "commands/retencion.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"

namespace kav {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::retencion"); }

}  // namespace

void registrar_propiedad_archivos(const AppState& state, const std::string& ruta,
                                  const std::optional<std::string>& session_id, std::stop_token stop) {
  if (!session_id) return;
  std::optional<PoliticaRetencion> leida;
  try {
    leida = gateway_get_typed<PoliticaRetencion>(state, "/kav/work/retencion", PoliticaRetencion::from_json, stop);
  } catch (const CommandError& e) {
    // 404 and 405 mean a server without this feature, which is normal and not worth a warning.
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405)) return;
    log()->warn("política de retención no disponible ({}); se envía sin registrar la propiedad del archivo",
                e.message());
    return;
  }
  const PoliticaRetencion& politica = *leida;
  if (politica.version != 1 || !politica.ownership_registration) {
    log()->warn("el servidor no pide registrar la propiedad de archivos; se envía sin registrar");
    return;
  }
  std::string borrado;
  try {
    // The slicing below relies on the result ending in "/borrado": "X/borrado" becomes
    // "X/archivos".
    borrado = validar_id_sesion(*session_id);
  } catch (const CommandError&) {
    throw CommandError::file_registration();
  }
  // The deletion path without its last segment, then "/archivos".
  std::string path = borrado.substr(0, borrado.size() - std::string_view("/borrado").size()) + "/archivos";
  Json answer;
  try {
    answer = gateway_send_json(state, path, Json{{"path", ruta}}, stop);
  } catch (const CommandError&) {
    throw CommandError::file_registration();
  }
  // A successful request is not enough: the body must hold `ok` as the boolean true, so {} and
  // {"ok": "true"} both fail.
  if (!answer.is_object()) throw CommandError::file_registration();
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) throw CommandError::file_registration();
}

}  // namespace kav
