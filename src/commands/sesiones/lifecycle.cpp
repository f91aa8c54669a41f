// Sessions created, forked, renamed and forgotten, and the list of the ones this desktop
// made itself, which the configuration keeps.
#include "commands/sesiones.hpp"
#include "commands/sesiones/lifecycle.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "app/state_setup.hpp"
#include "commands/sesiones/answer_fields.hpp"
#include "core/config_store.hpp"
#include "gateway/requests.hpp"
#include "core/state.hpp"

namespace kav {

using namespace sesiones_detail;

namespace {

// Accepts both answer shapes through session_value. `missing_text` becomes the error's message, so
// each caller's failure names its own operation.
SessionSummary read_created_session(const Json& answer, const char* missing_text) {
  auto s = normalize_session(session_value(answer));
  // An empty id names nothing the page could open or the list could fetch again.
  if (!s || s->id.empty()) throw CommandError::internal(missing_text);
  return *s;
}

// A failed save is logged and not passed on, so the change already made in memory stays in force
// for this process.
void save_config_quietly(const AppState& state) {
  try {
    save_current_config(state);
  } catch (const std::exception& e) {
    log()->debug("no se pudo guardar la configuración: {}", e.what());
    // The command goes on without it, so the window is told that changes are not being kept.
    tell_when_disk_full(state, e.what());
  }
}

}  // namespace

void remember_local_session(const AppState& state, const std::string& session_id) {
  {
    // The exclusive lock covers only the change to the list; the block ends, and releases it,
    // before save_config_quietly is called.
    std::unique_lock l(state.config->mu);
    auto& ids = state.config->value.known_local_session_ids;
    // An id already listed keeps its place, so remembering it again does not make it newer.
    if (std::find(ids.begin(), ids.end(), session_id) == ids.end()) {
      // New ids go to the back, so the front is the oldest. With 200 held, that one is dropped
      // first and the list ends at 200 again.
      if (ids.size() >= kMaxKnownLocalSessions) ids.erase(ids.begin());
      ids.push_back(session_id);
    }
  }
  save_config_quietly(state);
}

void forget_local_session(const AppState& state, const std::string& session_id) {
  bool changed = false;
  {
    std::unique_lock l(state.config->mu);
    // std::erase answers how many entries it removed; with none, the configuration is not saved.
    changed = std::erase(state.config->value.known_local_session_ids, session_id) > 0;
  }
  if (changed) save_config_quietly(state);
}

// Asks for the gateway's version first, because the body depends on it: `source` is sent only when
// the check answers true, otherwise an empty object goes out.
SessionSummary create_gateway_session(const AppState& state, std::stop_token stop) {
  const bool legacy = gateway_health_version(state, stop);
  Json body = Json::object();
  if (legacy) body["source"] = "desktop";
  Json answer = gateway_send_json(state, "/api/sessions", body, stop);
  SessionSummary s = read_created_session(answer, "create_session: response missing session id");
  // Reached only with a non-empty id, so a failed creation leaves the list as it was. The sidebar
  // later fetches remembered ids one by one when its listings missed them.
  remember_local_session(state, s.id);
  return s;
}

SessionSummary parse_fork_response(const AppState& state, const std::string& session_id, std::stop_token stop) {
  Json answer = gateway_send_json(state, session_path(session_id) + "/fork", Json::object(), stop);
  SessionSummary s = read_created_session(answer, "fork_session: response missing session id");
  // The id remembered is the fork's, taken from the answer, not that of `session_id`, the
  // conversation it was forked from.
  remember_local_session(state, s.id);
  return s;
}

namespace sesiones_detail {

void rename_gateway_session(const AppState& state, const std::string& session_id, const std::string& title,
                            std::stop_token stop) {
  // The PATCH is put together by hand, so this function attaches the JSON body and its content
  // type, and judges the status itself.
  GatewayRequest prepared = build_gateway_request(state, "PATCH", session_path(session_id));
  Json body = Json::object();
  body["title"] = title;
  prepared.request.body = body.dump();
  prepared.request.headers.set("Content-Type", "application/json");
  http::Response response;
  try {
    response = send_with_retry(state, *prepared.client, prepared.request, false, stop);
  } catch (const http::TransportError& e) {
    // Only transport errors are translated here; any other exception from the send passes through
    // unchanged.
    throw map_transport_error(state, e);
  }
  // Tested before the general range, which would otherwise report a 401 as a plain gateway
  // response. A 404, say, falls to the next test and carries its status and body text.
  if (response.status == 401) throw CommandError::unauthorized();
  if (response.status < 200 || response.status > 299)
    throw CommandError::gateway_response(response.status, decode_body_text(response));
  (void)read_json_body(response);
}

}  // namespace sesiones_detail

}  // namespace kav
