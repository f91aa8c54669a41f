/*
 * Turns page commands about plugins, extensions and the hub into single gateway requests. Handlers
 * read their arguments from the invocation, build a route, and pass the invocation's stop token
 * along so that a request can be cancelled. Lists and details are fetched, while installs and
 * tests send a JSON body; the gateway's answer goes back as it came, except for the toggle, which
 * answers null. No state is kept between calls, and errors from the gateway helpers are not caught
 * here.
 */
#include "commands/extensions.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

// Ids go into the path as one encoded segment, so an id holding "/", "?", "#" or "%"
// cannot reach another route of the gateway.
std::string id_path(std::string_view prefix, std::string_view id, std::string_view suffix = {}) {
  return fmt::format("{}/{}{}", prefix, path_segment(id), suffix);
}

// The two installs send the options the page chose, or null when it chose none.
Json install_body(Invocation& inv) {
  // `options` is written in both cases, as an explicit null when absent, so the gateway sees the
  // same two members in each install request.
  auto options = inv.arg<std::optional<Json>>("body");
  return Json{{"id", inv.arg<std::string>("id")}, {"options", options ? std::move(*options) : Json(nullptr)}};
}

Json cmd_list_plugins(Invocation& inv) { return gateway_get_json(inv.state, "/v1/plugins", inv.stop); }

Json cmd_toggle_plugin(Invocation& inv) {
  const std::string id = inv.arg<std::string>("id");
  const bool enabled = inv.arg<bool>("enabled");
  // The wanted state is chosen by the route, not by the body, which is an empty object: id "abc"
  // with `enabled` false posts to "/v1/plugins/abc/disable".
  gateway_post_action(inv.state, id_path("/v1/plugins", id, enabled ? "/enable" : "/disable"), Json::object(),
                      inv.stop);
  return nullptr;
}

Json cmd_install_plugin(Invocation& inv) {
  return gateway_send_json(inv.state, "/v1/plugins/install", install_body(inv), inv.stop);
}

Json cmd_list_extensions(Invocation& inv) { return gateway_get_json(inv.state, "/v1/extensions", inv.stop); }

Json cmd_extension_detail(Invocation& inv) {
  return gateway_get_json(inv.state, id_path("/v1/extensions", inv.arg<std::string>("id")), inv.stop);
}

Json cmd_test_extension(Invocation& inv) {
  // The test needs no input beyond the id in the route, so the body is an empty object.
  return gateway_send_json(inv.state, id_path("/v1/extensions", inv.arg<std::string>("id"), "/test"), Json::object(),
                           inv.stop);
}

Json cmd_list_hub_extensions(Invocation& inv) { return gateway_get_json(inv.state, "/v1/extensions/hub", inv.stop); }

Json cmd_install_hub_extension(Invocation& inv) {
  return gateway_send_json(inv.state, "/v1/extensions/hub/install", install_body(inv), inv.stop);
}

}  // namespace

void register_extensions_commands(Dispatcher& d) {
  d.bind("list_plugins", cmd_list_plugins);
  d.bind("toggle_plugin", cmd_toggle_plugin);
  d.bind("install_plugin", cmd_install_plugin);
  d.bind("list_extensions", cmd_list_extensions);
  d.bind("extension_detail", cmd_extension_detail);
  d.bind("test_extension", cmd_test_extension);
  d.bind("list_hub_extensions", cmd_list_hub_extensions);
  d.bind("install_hub_extension", cmd_install_hub_extension);
}

}  // namespace kav
