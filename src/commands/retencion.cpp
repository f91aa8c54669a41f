/*
 * Reads the dashboard's retention policy and deletes a conversation together with its files in two
 * steps. The preview returns the files concerned and a token; the deletion sends that token back
 * to the same path and reports what was removed. Answers are read strictly through field lists, so
 * a missing or wrongly typed member refuses the whole record. The commands turn the checked
 * records back into JSON for the page.
 */
#include "commands/retencion.hpp"

#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/sesiones.hpp"
#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::retencion"); }

// Used by both politica_retencion and its command, which ask the same endpoint but treat failures
// differently.
constexpr const char* kPolicyPath = "/kav/work/retencion";

// ---- record reading --------------------------------------------------------------
//
// A record is a list of named fields, each with the reader of its value. The object
// form takes the fields by name (the parsed object has already folded repeated keys);
// the array form takes exactly as many values as the record has fields, in order.

struct Field {
  const char* name;
  // The readers made below write through a reference to a member of the record being filled, so a
  // Field must not outlive that record.
  std::function<void(const Json&)> read;
};

// Stops at the first bad field by throwing, and the callers then drop the half-filled record.
// Members of an object that are not in the list are ignored. An array of 6 values for the policy's
// 7 fields fails with "invalid length 6".
void read_record(const Json& v, const char* record, const std::vector<Field>& fields) {
  if (v.is_array()) {
    if (v.size() != fields.size())
      throw std::runtime_error(
          fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].read(v[i]);
    return;
  }
  if (!v.is_object())
    throw std::runtime_error(fmt::format("invalid type: {}, expected struct {}", describe_json_value(v), record));
  for (const auto& f : fields) {
    auto it = v.find(f.name);
    if (it == v.end()) throw std::runtime_error(fmt::format("missing field `{}`", f.name));
    f.read(*it);
  }
}

template <typename T>
std::function<void(const Json&)> into(T& out) {
  return [&out](const Json& v) { out = ArgReader<T>::read(v); };
}

// Chosen over the template for double members. It accepts any JSON number, so a whole 5 is stored
// as 5.0.
std::function<void(const Json&)> into(double& out) {
  return [&out](const Json& v) {
    if (!v.is_number()) throw std::runtime_error(fmt::format("invalid type: {}, expected f64", describe_json_value(v)));
    out = v.get<double>();
  };
}

// Elements of the lists.
struct ArchivoBorradoReader {
  static ArchivoBorrado from_json(const Json& v) {
    ArchivoBorrado a;
    read_record(v, "ArchivoBorrado", {{"path", into(a.path)}, {"bytes", into(a.bytes)}});
    return a;
  }
};
struct ArchivoFallidoReader {
  static ArchivoFallido from_json(const Json& v) {
    ArchivoFallido a;
    read_record(v, "ArchivoFallido", {{"path", into(a.path)}});
    return a;
  }
};

template <typename Reader, typename T>
std::function<void(const Json&)> into_list_of(std::vector<T>& out) {
  return [&out](const Json& v) {
    // Null is not taken for an empty list; it is refused like any other value that is not an
    // array.
    if (!v.is_array())
      throw std::runtime_error(fmt::format("invalid type: {}, expected a sequence", describe_json_value(v)));
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Reader::from_json(e));
  };
}
}  // namespace

PoliticaRetencion PoliticaRetencion::from_json(const Json& v) {
  PoliticaRetencion p;
  // The order of these fields is part of the format, because the array form is matched by
  // position; moving one would change the meaning of such an answer.
  read_record(v, "PoliticaRetencion",
                {{"version", into(p.version)},
                 {"enabled", into(p.enabled)},
                 {"days", into(p.days)},
                 {"scope", into(p.scope)},
                 {"mode", into(p.mode)},
                 {"session_file_cleanup", into(p.session_file_cleanup)},
                 {"ownership_registration", into(p.ownership_registration)}});
  return p;
}

Json PoliticaRetencion::to_json() const {
  // Writes the same member names that from_json reads, so the result can be read back.
  Json j = Json::object();
  j["version"] = version;
  j["enabled"] = enabled;
  j["days"] = days;
  j["scope"] = scope;
  j["mode"] = mode;
  j["session_file_cleanup"] = session_file_cleanup;
  j["ownership_registration"] = ownership_registration;
  return j;
}

bool PoliticaRetencion::supported() const {
  // Each value must match exactly: a policy of 30 days is not supported. `enabled` and the two
  // cleanup flags are left out, so a policy that is switched off can still be supported and reach
  // the caller.
  return version == 1 && scope == "work" && mode == "modified_age" && days == 60;
}

VistaBorrado VistaBorrado::from_json(const Json& v) {
  VistaBorrado b;
  read_record(v, "VistaBorrado",
                {{"version", into(b.version)},
                 {"session_id", into(b.session_id)},
                 {"token", into(b.token)},
                 {"expires_at", into(b.expires_at)},
                 {"files", into_list_of<ArchivoBorradoReader>(b.files)},
                 {"preserved_shared", into(b.preserved_shared)},
                 {"preserved_unknown", into(b.preserved_unknown)},
                 {"active", into(b.active)}});
  return b;
}

Json VistaBorrado::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["session_id"] = session_id;
  j["token"] = token;
  j["expires_at"] = expires_at;
  Json list = Json::array();
  // Each file goes out as an object with its path and size, even if it came in the array form.
  for (const auto& f : files) list.push_back(Json{{"path", f.path}, {"bytes", f.bytes}});
  j["files"] = std::move(list);
  j["preserved_shared"] = preserved_shared;
  j["preserved_unknown"] = preserved_unknown;
  j["active"] = active;
  return j;
}

ResultadoBorrado ResultadoBorrado::from_json(const Json& v) {
  ResultadoBorrado r;
  // A failed file is described by its path alone, without a reason.
  read_record(v, "ResultadoBorrado",
                {{"ok", into(r.ok)},
                 {"session_deleted", into(r.session_deleted)},
                 {"deleted_files", into(r.deleted_files)},
                 {"failed_files", into_list_of<ArchivoFallidoReader>(r.failed_files)},
                 {"preserved_shared", into(r.preserved_shared)},
                 {"preserved_unknown", into(r.preserved_unknown)}});
  return r;
}

Json ResultadoBorrado::to_json() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["session_deleted"] = session_deleted;
  j["deleted_files"] = deleted_files;
  Json list = Json::array();
  for (const auto& f : failed_files) list.push_back(Json{{"path", f.path}});
  j["failed_files"] = std::move(list);
  j["preserved_shared"] = preserved_shared;
  j["preserved_unknown"] = preserved_unknown;
  return j;
}

// ---- checks ------------------------------------------------------------------------

bool es_id_sesion_valido(std::string_view id) {
  // The length is counted in bytes, which equals characters here since only ASCII passes the loop.
  if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Checking and path building are joined so that no request is made for a refused id: "abc-1" gives
// "/kav/conversaciones/abc-1/borrado", while "a/b" throws.
std::string validar_id_sesion(std::string_view id) {
  if (!es_id_sesion_valido(id)) throw CommandError::internal("invalid_session_id");
  return fmt::format("/kav/conversaciones/{}/borrado", id);
}

bool vista_aceptable(const VistaBorrado& vista, std::string_view requested_id) {
  // The preview must repeat the requested id, so that its token is not used for another
  // conversation. An empty token could not be sent back, and a conversation marked active is
  // refused.
  return vista.version == 1 && vista.session_id == requested_id && !vista.token.empty() && !vista.active;
}

// ---- the three operations -------------------------------------------------------------

namespace {

// A policy the dashboard answered, when this desktop can act on it.
std::optional<PoliticaRetencion> politica_de(const Json& answer) {
  PoliticaRetencion policy;
  try {
    policy = PoliticaRetencion::from_json(answer);
  } catch (const std::exception& e) {
    log()->warn("política de retención no disponible ({}); se borra sin limpieza de archivos", e.what());
    return std::nullopt;
  }
  if (!policy.supported()) {
    log()->warn("política de retención no soportada; se borra sin limpieza de archivos");
    return std::nullopt;
  }
  return policy;
}

bool sin_politica(const CommandError& e) {
  return e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405);
}

}  // namespace

// Meant for callers that can go on without file cleanup: a CommandError from the request becomes
// an empty result instead of an exception. Only the 404 and 405 cases do so without a warning.
std::optional<PoliticaRetencion> politica_retencion(const AppState& state, std::stop_token stop) {
  Json answer;
  try {
    answer = gateway_get_json(state, kPolicyPath, stop);
  } catch (const CommandError& e) {
    if (sin_politica(e)) return std::nullopt;
    log()->warn("política de retención no disponible ({}); se borra sin limpieza de archivos", e.message());
    return std::nullopt;
  }
  return politica_de(answer);
}

VistaBorrado preparar_borrado_conversacion(const AppState& state, const std::string& id, std::stop_token stop) {
  // The id is checked before the request, and the preview after it, so a returned preview has
  // passed vista_aceptable.
  const std::string path = validar_id_sesion(id);
  VistaBorrado vista = gateway_get_typed<VistaBorrado>(state, path, &VistaBorrado::from_json, stop);
  if (!vista_aceptable(vista, id)) throw CommandError::internal("invalid_deletion_preview");
  return vista;
}

ResultadoBorrado borrar_conversacion_archivos(const AppState& state, const std::string& id, const std::string& token,
                                              std::stop_token stop) {
  // The token is checked first, then the id; both failures are thrown before anything is sent.
  if (token.empty() || token.size() > kMaxDeletionTokenBytes) throw CommandError::internal("invalid_deletion_token");
  const std::string path = validar_id_sesion(id);
  Json body = Json::object();
  body["token"] = token;
  Json answer = gateway_send_json(state, path, body, stop);
  ResultadoBorrado result;
  try {
    result = ResultadoBorrado::from_json(answer);
  } catch (const std::exception& e) {
    // The server has already answered by this point, so this error does not mean that nothing was
    // deleted.
    throw CommandError::serialization(e.what());
  }
  // The server no longer has the conversation: the desktop stops asking for it by id
  // in every later listing, as after a plain deletion.
  if (result.session_deleted) forget_local_session(state, id);
  return result;
}

namespace {

// A dashboard without a policy, or with one this desktop cannot act on, answers null; one that
// could not be asked or read is told as the failure it was, not as a policy that is not there.
Json cmd_politica_retencion(Invocation& inv) {
  Json answer;
  try {
    // Asks the dashboard itself instead of calling politica_retencion, which would turn a failed
    // request into an empty result and hide it from the page.
    answer = gateway_get_json(inv.state, kPolicyPath, inv.stop);
  } catch (const CommandError& e) {
    if (sin_politica(e)) return nullptr;
    throw;
  }
  auto policy = politica_de(answer);
  return policy ? policy->to_json() : Json(nullptr);
}

Json cmd_preparar_borrado_conversacion(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  return preparar_borrado_conversacion(inv.state, id, inv.stop).to_json();
}

Json cmd_borrar_conversacion_archivos(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  // This is the token that the page received in the JSON of the preview, so
  // preparar_borrado_conversacion has to come first.
  auto token = inv.arg<std::string>("token");
  return borrar_conversacion_archivos(inv.state, id, token, inv.stop).to_json();
}

}  // namespace

void register_retencion_commands(Dispatcher& d) {
  d.bind("politica_retencion", cmd_politica_retencion);
  d.bind("preparar_borrado_conversacion", cmd_preparar_borrado_conversacion);
  d.bind("borrar_conversacion_archivos", cmd_borrar_conversacion_archivos);
}

}  // namespace kav
