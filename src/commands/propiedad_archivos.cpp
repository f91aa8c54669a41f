/*
 * Tells the dashboard which conversation a file belongs to, when the dashboard's retention policy
 * asks for that. The policy is fetched and checked first; then the file's path is sent to the
 * conversation's own endpoint. Failures before the policy is known to ask for registration let the
 * caller go on, while later ones throw a file registration error.
 */
#include "commands/propiedad_archivos.hpp"

#include <fmt/format.h>

#include "gateway/requests.hpp"
#include "logging.hpp"
#include "state.hpp"

namespace kav {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::retencion"); }

// The two members of the retention policy that decide the registration. The policy is
// read whole, as the retention commands read it: every member present with its type.
struct PoliticaDeRegistro {
  std::int64_t version = 0;
  bool ownership_registration = false;
};

PoliticaDeRegistro leer_politica(const Json& v) {
  // Names the absent member in the error; the reference it returns points into `v`, so nothing is
  // copied.
  auto need = [&](const char* key) -> const Json& {
    if (!v.is_object() || !v.contains(key)) throw std::runtime_error(fmt::format("missing field `{}`", key));
    return v.at(key);
  };
  if (!v.is_object()) throw std::runtime_error("invalid type: expected struct PoliticaRetencion");
  PoliticaDeRegistro p;
  const Json& version = need("version");
  if (!version.is_number_integer()) throw std::runtime_error("invalid type for `version`");
  p.version = version.get<std::int64_t>();
  // These members and the ones below are checked though most are not kept: a policy without
  // "days", or with 60.0 in place of 60, is refused as a whole.
  for (const char* key : {"enabled", "session_file_cleanup", "ownership_registration"}) {
    if (!need(key).is_boolean()) throw std::runtime_error(fmt::format("invalid type for `{}`", key));
  }
  if (!need("days").is_number_integer()) throw std::runtime_error("invalid type for `days`");
  for (const char* key : {"scope", "mode"}) {
    if (!need(key).is_string()) throw std::runtime_error(fmt::format("invalid type for `{}`", key));
  }
  p.ownership_registration = v.at("ownership_registration").get<bool>();
  return p;
}

// A session id as the conversation paths accept it: 1 to 200 ASCII letters, digits, "-", "_".
bool id_de_sesion_valido(const std::string& id) {
  if (id.empty() || id.size() > 200) return false;
  // Read as unsigned bytes, so the parts of a letter such as "ñ" fall outside the ranges. Refusing
  // "/" and "." keeps the id a single segment of the path.
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void registrar_propiedad_archivos(const AppState& state, const std::string& ruta,
                                  const std::optional<std::string>& session_id, std::stop_token stop) {
  if (!session_id) return;
  PoliticaDeRegistro politica;
  try {
    politica = gateway_get_typed<PoliticaDeRegistro>(state, "/kav/work/retencion", leer_politica, stop);
  } catch (const CommandError& e) {
    // 404 and 405 mean that the dashboard has no retention policy, which is normal and returns
    // without a warning.
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405)) return;
    log()->warn("política de retención no disponible ({}); se envía sin registrar la propiedad del archivo",
                e.message());
    return;
  }
  if (politica.version != 1 || !politica.ownership_registration) {
    log()->warn("el servidor no pide registrar la propiedad de archivos; se envía sin registrar");
    return;
  }
  // Checked only now, so an unusable id is an error only when registration is really wanted.
  if (!id_de_sesion_valido(*session_id)) throw CommandError::file_registration();
  std::string path = fmt::format("/kav/conversaciones/{}/archivos", *session_id);
  Json answer;
  try {
    answer = gateway_send_json(state, path, Json{{"path", ruta}}, stop);
  } catch (const CommandError&) {
    throw CommandError::file_registration();
  }
  if (!answer.is_object()) throw CommandError::file_registration();
  auto ok = answer.find("ok");
  // Only the boolean true confirms the registration; {"ok": 1} or an answer without "ok" counts as
  // a failure.
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) throw CommandError::file_registration();
}

}  // namespace kav
