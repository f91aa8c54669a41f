// A conversation that another client started, replaced by one of this desktop's own so
// that the agent takes its turns.
#include "commands/sesiones.hpp"

#include <algorithm>
#include <shared_mutex>

#include "commands/sesiones/answer_fields.hpp"
#include "gateway/requests.hpp"
#include "core/state.hpp"

namespace kav {

using namespace sesiones_detail;

Json reemplazar_conversacion_ajena(const AppState& state, const std::string& session_id, bool forzar,
                                   std::stop_token stop) {
  if (forzar) {
    reset_active_connection_flag(state);
  } else {
    // A conversation this desktop created or forked itself is its own: replacing it on every
    // send would fork (or recreate) it each turn. Only the forced path after the agent
    // refused it replaces it.
    {
      std::shared_lock l(state.config->mu);
      const auto& known = state.config->value.known_local_session_ids;
      if (std::find(known.begin(), known.end(), session_id) != known.end()) return nullptr;
    }
    if (gateway_health_version(state, stop)) return nullptr;
  }
  Json answer = gateway_get_json(state, session_path(session_id), stop);
  const Json& session = session_value(answer);
  std::string source = "api_server";
  bool holds_messages = false;
  if (session.is_object()) {
    if (auto s = text_member(session, "source")) source = *s;
    if (auto it = session.find("message_count"); it != session.end()) holds_messages = json_i64(*it).value_or(0) > 0;
  }
  if (source == "api_server") return nullptr;
  if (holds_messages) {
    if (source != "desktop") return nullptr;
    SessionSummary fork = parse_fork_response(state, session_id, stop);
    forget_local_session(state, session_id);
    return serialize_session_summary(fork);
  }
  SessionSummary created = create_gateway_session(state, stop);
  try {
    gateway_delete(state, session_path(session_id), stop);
  } catch (const CommandError& e) {
    log()->info("no se pudo borrar la conversación reemplazada {}: {}", session_id, e.message());
  }
  forget_local_session(state, session_id);
  return serialize_session_summary(created);
}

}  // namespace kav
