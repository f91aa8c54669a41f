/*
 * Binds page commands to gateway routes: a handler reads its arguments from the Invocation, builds
 * a path and sends one request that carries the caller's stop token. Paths are fixed strings or
 * come from the ruta_ functions and id_path, which put ids, actions, scopes and queries into them.
 * An unknown action or scope throws before anything is sent. No state is kept between calls.
 */
#include "commands/catalogo.hpp"

#include <fmt/format.h>

#include <optional>

#include "commands/registry.hpp"
#include "dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "gateway/error.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

constexpr const char* kSkillsReadOnly =
    "This Ostrel gateway build does not expose skill mutations (`/v1/skills` is read-only). "
    "See `GET /v1/capabilities` for the supported surface.";

CommandError unknown_scope(std::string_view scope) {
  return CommandError::invalid_config(fmt::format("unknown memory scope: {}", scope));
}

// Ids go into the path as one encoded segment, so an id holding "/", "?", "#" or "%"
// cannot reach another route of the gateway.
std::string id_path(std::string_view prefix, std::string_view id, std::string_view suffix = {}) {
  // The id "a/b" with the suffix "/load" gives "/v1/skills/a%2Fb/load". Only the id is encoded:
  // the suffix goes in as it is, so it must bring its own slash and hold nothing unchecked.
  return fmt::format("{}/{}{}", prefix, path_segment(id), suffix);
}

// The two installs send the options the page chose, or null when it chose none.
Json install_body(Invocation& inv) {
  // The page's argument is called body, but it travels as the member "options" beside the id, not
  // as the request body itself.
  auto options = inv.arg<std::optional<Json>>("body");
  return Json{{"id", inv.arg<std::string>("id")}, {"options", options ? std::move(*options) : Json(nullptr)}};
}

Json get(Invocation& inv, const std::string& path) { return gateway_get_json(inv.state, path, inv.stop); }

Json cmd_list_plugins(Invocation& inv) { return get(inv, "/v1/plugins"); }

Json cmd_toggle_plugin(Invocation& inv) {
  const std::string id = inv.arg<std::string>("id");
  const bool enabled = inv.arg<bool>("enabled");
  // The wanted state picks the route, so the body stays empty and a repeated call asks for the
  // same state again instead of flipping it.
  gateway_post_action(inv.state, id_path("/v1/plugins", id, enabled ? "/enable" : "/disable"), Json::object(),
                      inv.stop);
  return nullptr;
}

Json cmd_install_plugin(Invocation& inv) {
  return gateway_send_json(inv.state, "/v1/plugins/install", install_body(inv), inv.stop);
}

Json cmd_list_extensions(Invocation& inv) { return get(inv, "/v1/extensions"); }

Json cmd_extension_detail(Invocation& inv) { return get(inv, id_path("/v1/extensions", inv.arg<std::string>("id"))); }

Json cmd_test_extension(Invocation& inv) {
  return gateway_send_json(inv.state, id_path("/v1/extensions", inv.arg<std::string>("id"), "/test"), Json::object(),
                           inv.stop);
}

Json cmd_list_hub_extensions(Invocation& inv) { return get(inv, "/v1/extensions/hub"); }

Json cmd_install_hub_extension(Invocation& inv) {
  return gateway_send_json(inv.state, "/v1/extensions/hub/install", install_body(inv), inv.stop);
}

Json cmd_list_skills(Invocation& inv) { return get(inv, "/v1/skills"); }

Json cmd_list_toolsets(Invocation& inv) { return get(inv, "/v1/toolsets"); }

Json cmd_skill_action(Invocation& inv) {
  // Built outside the try: an unknown action throws before any request and is not mistaken for a
  // gateway without the route.
  const std::string path = ruta_accion_skill(inv.arg<std::string>("id"), inv.arg<std::string>("action"));
  try {
    return gateway_send_json(inv.state, path, Json::object(), inv.stop);
  } catch (const CommandError& e) {
    // Gateways whose skills are read-only have no such route at all.
    if (e.kind() == ErrorKind::GatewayResponse && e.status() == 404) throw CommandError::internal(kSkillsReadOnly);
    throw;
  }
}

Json cmd_get_memory(Invocation& inv) {
  const auto scope = inv.arg<std::optional<std::string>>("scope");
  // Reading without a scope means "agent"; writing has no such default.
  return get(inv, ruta_memoria_lectura(scope.value_or("agent")));
}

Json cmd_update_memory(Invocation& inv) {
  const std::string path = ruta_memoria_escritura(inv.arg<std::string>("scope"));
  return gateway_send_json(inv.state, path, inv.arg<Json>("body"), inv.stop);
}

Json cmd_session_search(Invocation& inv) { return get(inv, ruta_busqueda_sesiones(inv.arg<std::string>("query"))); }

}  // namespace

std::string ruta_accion_skill(std::string_view id, std::string_view action) {
  // The action goes into the path without encoding, so this list is what keeps it to four known
  // segments.
  if (action != "enable" && action != "disable" && action != "install" && action != "load")
    throw CommandError::invalid_config(fmt::format("unknown skill action: {}", action));
  return id_path("/v1/skills", id, fmt::format("/{}", action));
}

std::string ruta_memoria_lectura(std::string_view scope) {
  // Only reading knows "context". The other scopes are shared with writing, so one added to
  // ruta_memoria_escritura becomes readable as well.
  if (scope == "context") return "/v1/memory/context-inspector";
  return ruta_memoria_escritura(scope);
}

std::string ruta_memoria_escritura(std::string_view scope) {
  if (scope == "user") return "/v1/memory/user";
  if (scope == "agent") return "/v1/memory/agent";
  throw unknown_scope(scope);
}

std::string ruta_busqueda_sesiones(std::string_view query) {
  return "/v1/memory/session-search?q=" + http::encode_query_value(query);
}

void register_catalogo_commands(Dispatcher& d) {
  d.bind("list_plugins", cmd_list_plugins);
  d.bind("toggle_plugin", cmd_toggle_plugin);
  d.bind("install_plugin", cmd_install_plugin);
  d.bind("list_extensions", cmd_list_extensions);
  d.bind("extension_detail", cmd_extension_detail);
  d.bind("test_extension", cmd_test_extension);
  d.bind("list_hub_extensions", cmd_list_hub_extensions);
  d.bind("install_hub_extension", cmd_install_hub_extension);
  d.bind("list_skills", cmd_list_skills);
  d.bind("list_toolsets", cmd_list_toolsets);
  d.bind("skill_action", cmd_skill_action);
  d.bind("get_memory", cmd_get_memory);
  d.bind("update_memory", cmd_update_memory);
  d.bind("session_search", cmd_session_search);
}

}  // namespace kav
