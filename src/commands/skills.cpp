/*
 * Lists skills and toolsets by plain gateway reads, and runs a skill action by sending an empty
 * JSON object to the path that ruta_accion_skill builds. The action word is checked while the path
 * is built, so an unknown one fails before any request.
 */
#include "commands/skills.hpp"

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

constexpr const char* kSkillsReadOnly =
    "This Ostrel gateway build does not expose skill mutations (`/v1/skills` is read-only). "
    "See `GET /v1/capabilities` for the supported surface.";

Json cmd_list_skills(Invocation& inv) { return gateway_get_json(inv.state, "/v1/skills", inv.stop); }

Json cmd_list_toolsets(Invocation& inv) { return gateway_get_json(inv.state, "/v1/toolsets", inv.stop); }

Json cmd_skill_action(Invocation& inv) {
  // Built outside the try, so the invalid_config of an unknown action does not pass through the
  // 404 handling.
  const std::string path = ruta_accion_skill(inv.arg<std::string>("id"), inv.arg<std::string>("action"));
  try {
    return gateway_send_json(inv.state, path, Json::object(), inv.stop);
  } catch (const CommandError& e) {
    // Gateways whose skills are read-only have no such route at all.
    if (e.kind() == ErrorKind::GatewayResponse && e.status() == 404) throw CommandError::internal(kSkillsReadOnly);
    throw;
  }
}

}  // namespace

std::string ruta_accion_skill(std::string_view id, std::string_view action) {
  // The action enters the path unencoded, which works because just these four words get past the
  // test. Case counts: "Enable" throws.
  if (action != "enable" && action != "disable" && action != "install" && action != "load")
    throw CommandError::invalid_config(fmt::format("unknown skill action: {}", action));
  // The id is one encoded segment: it cannot reach another route of the gateway.
  return fmt::format("/v1/skills/{}/{}", path_segment(id), action);
}

void register_skills_commands(Dispatcher& d) {
  d.bind("list_skills", cmd_list_skills);
  d.bind("list_toolsets", cmd_list_toolsets);
  d.bind("skill_action", cmd_skill_action);
}

}  // namespace kav
