// Sessions and messages of the agent's dashboard, their local cache, and the session
// lifecycle: the commands and their registration. The cache only ever helps: a cache
// failure is logged and the command answers what it has; a dashboard answer that is not a
// listing never overwrites it. The work itself is in sesiones/.
#include "commands/sesiones.hpp"

#include "commands/profiles.hpp"
#include "commands/sesiones/answer_fields.hpp"
#include "commands/sesiones/lifecycle.hpp"
#include "core/dispatcher.hpp"
#include "gateway/requests.hpp"
#include "core/state.hpp"

namespace kav {

using namespace sesiones_detail;

Json fetch_raw_sessions(const AppState& state, const std::string& path, std::stop_token stop) {
  Json out = Json::object();
  out["peticion"] = path;
  try {
    out["respuesta"] = gateway_get_json(state, path, stop);
  } catch (const CommandError& e) {
    Json err = Json::object();
    err["error"] = e.message();
    out["respuesta"] = std::move(err);
  }
  return out;
}

// ---- commands -------------------------------------------------------------------------------

namespace {

Json cmd_list_sessions(Invocation& inv) {
  (void)inv.arg<std::optional<std::string>>("search");  // accepted, the whole list is always answered
  return list_sessions(inv.state, inv.stop);
}

Json cmd_list_messages(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto limit = inv.arg<std::optional<std::uint32_t>>("limit");
  auto offset = inv.arg<std::optional<std::uint32_t>>("offset");
  return list_messages(inv.state, session_id, limit, offset, inv.stop);
}

Json cmd_create_session(Invocation& inv) { return serialize_session_summary(create_gateway_session(inv.state, inv.stop)); }

Json cmd_fork_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  return serialize_session_summary(parse_fork_response(inv.state, id, inv.stop));
}

Json cmd_rename_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto title = inv.arg<std::string>("title");
  rename_gateway_session(inv.state, id, title, inv.stop);
  return nullptr;
}

Json cmd_delete_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  gateway_delete(inv.state, session_path(id), inv.stop);
  forget_local_session(inv.state, id);
  return nullptr;
}

Json cmd_sesiones_en_crudo(Invocation& inv) {
  Json out = Json::object();
  set_opt(out, "perfil_que_usa_kav", current_profile_id(inv.state.gateway));
  out["como_lista_kav"] = fetch_raw_sessions(inv.state, "/api/sessions?limit=3&order=recent&source=desktop", inv.stop);
  out["y_si_no_hay_ninguna_asi"] = fetch_raw_sessions(inv.state, "/api/sessions?limit=3&order=recent", inv.stop);
  return out;
}

Json cmd_reemplazar_conversacion_ajena(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto forzar = inv.arg<std::optional<bool>>("forzar").value_or(false);
  return reemplazar_conversacion_ajena(inv.state, session_id, forzar, inv.stop);
}

}  // namespace

void register_sesiones_commands(Dispatcher& d) {
  d.bind("list_sessions", cmd_list_sessions);
  d.bind("list_messages", cmd_list_messages);
  d.bind("create_session", cmd_create_session);
  d.bind("fork_session", cmd_fork_session);
  d.bind("rename_session", cmd_rename_session);
  d.bind("delete_session", cmd_delete_session);
  d.bind("sesiones_en_crudo", cmd_sesiones_en_crudo);
  d.bind("reemplazar_conversacion_ajena", cmd_reemplazar_conversacion_ajena);
}

}  // namespace kav
