/*
 * Turns a method and a relative path into a request ready to send: it picks the active connection,
 * adds the current profile where it applies, chooses between the gateway and dashboard servers and
 * attaches the credential that server expects. Settings and profile are copied under their locks
 * first, so the rest works on values that cannot change midway. It also drops credentials and
 * profile when the addresses of the active connection change, so that they are not sent to another
 * server.
 */
#include "gateway/addressing.hpp"

#include "core/command_deadline.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/credentials.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"

// The maker's public server, for the built-in connection. A bare host name; a blank value
// builds a program without a built-in connection.
#ifndef KAV_BUILTIN_GATEWAY_HOST
#define KAV_BUILTIN_GATEWAY_HOST "agente.vantorel.com"
#endif

namespace kav {

namespace {

// The result views the caller's text, which must outlive it.
std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

AppConfig gateway_settings_snapshot(const GatewayClient& gateway) { return config_snapshot(*gateway.config); }

std::optional<EndpointGroup> builtin_endpoint_group_for_host(std::string_view host) {
  auto h = trim_ascii(host);
  if (h.empty()) return std::nullopt;
  EndpointGroup g;
  g.id = kBuiltinGroupId;
  g.name = "VantoREL";
  // Both servers share one host. With the standard port flag set, endpoint_base_url builds an
  // https address and leaves the port number out.
  g.dashboard = EndpointConfig{std::string(h), true, 443};
  g.gateway = EndpointConfig{std::string(h), true, 443};
  g.builtin = true;
  return g;
}

const std::optional<EndpointGroup>& builtin_endpoint_group() {
  // A function-local static is built once, concurrent first users wait for it.
  static const std::optional<EndpointGroup> group = builtin_endpoint_group_for_host(KAV_BUILTIN_GATEWAY_HOST);
  return group;
}

std::optional<EndpointGroup> active_endpoint_group(const AppConfig& settings,
                                                   const std::optional<EndpointGroup>& builtin) {
  const auto& active = settings.gateway.active_group_id;
  // The built-in id skips the search, so a configured group with that id cannot replace the
  // built-in one. An id that matches no group ends at the built-in group as well, which may be
  // absent.
  if (active && *active != kBuiltinGroupId) {
    for (const auto& g : settings.gateway.groups) {
      if (g.id == *active) return g;
    }
  }
  return builtin;
}

std::optional<EndpointGroup> active_endpoint_group(const AppConfig& settings) {
  return active_endpoint_group(settings, builtin_endpoint_group());
}

std::string endpoint_base_url(const EndpointConfig& endpoint) {
  auto host = strip_trailing_slashes(trim_ascii(endpoint.host));
  if (endpoint.standard_port) return fmt::format("https://{}", host);
  return fmt::format("http://{}:{}", host, endpoint.port);
}

std::optional<std::string> dashboard_base_url(const AppConfig& settings) {
  auto g = active_endpoint_group(settings);
  if (!g) return std::nullopt;
  return endpoint_base_url(g->dashboard);
}

std::optional<std::string> gateway_base_url(const AppConfig& settings) {
  auto g = active_endpoint_group(settings);
  if (!g) return std::nullopt;
  return endpoint_base_url(g->gateway);
}

std::optional<std::string> current_gateway_base_url(const GatewayClient& gateway) {
  return gateway_base_url(gateway_settings_snapshot(gateway));
}

std::optional<std::string> current_dashboard_base_url(const GatewayClient& gateway) {
  return dashboard_base_url(gateway_settings_snapshot(gateway));
}

// Decides which server, and so which credential, a request gets. "/v1/models" and
// "api/sessions/7/fork?profile=a" go to the gateway. "api/sessions" goes there for POST and to the
// dashboard for other methods; the method is compared in upper case.
bool is_gateway_path(std::string_view path, std::string_view method) {
  auto p = strip_leading_slashes(path);
  p = p.substr(0, p.find('?'));  // the query (a profile added to a fork, say) never decides the server
  if (p == "health" || starts_with(p, "health/") || starts_with(p, "v1/")) return true;
  if (p.find("/chat/stream") != std::string_view::npos || ends_with(p, "/fork")) return true;
  if (method == "POST" && p == "api/sessions") return true;
  return false;
}

std::string join_base_path(std::string_view base, std::string_view path) {
  std::string joined = fmt::format("{}/{}", strip_trailing_slashes(base), strip_leading_slashes(path));
  std::string error;
  auto url = http::parse_absolute_url(joined, &error);
  if (!url) throw CommandError::invalid_config(fmt::format("invalid gateway URL '{}': {}", echoed(joined, 128), error));
  return *url;
}

GatewayUrl gateway_url(const AppConfig& settings, std::string_view path, std::string_view method) {
  auto group = active_endpoint_group(settings);
  if (!group) {
    throw CommandError::invalid_config(
        "no active connection configured \u2014 set up a server/gateway pair before connecting");
  }
  bool gw = is_gateway_path(path, method);
  auto base = endpoint_base_url(gw ? group->gateway : group->dashboard);
  return GatewayUrl{join_base_path(base, path), gw};
}

std::optional<std::string> current_profile_id(const GatewayClient& gateway) {
  std::shared_lock l(gateway.current_profile->mu);
  return gateway.current_profile->value;
}

std::string with_profile_query(std::string_view path, std::string_view method,
                               const std::optional<std::string>& profile_id) {
  std::string out(path);
  if (!profile_id || profile_id->empty()) return out;
  // Only characters that need no escaping are accepted, so the id can be appended as it is and
  // cannot start another parameter. With any other character the path stays without a profile.
  bool plain = std::all_of(profile_id->begin(), profile_id->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) return out;
  auto p = strip_leading_slashes(path);
  if (method == "POST" && p == "api/sessions") return out;
  // The three forms are spelled out so that a longer name such as "api/sessionsx" does not match.
  if (!(p == "api/sessions" || starts_with(p, "api/sessions/") || starts_with(p, "api/sessions?"))) return out;
  // A profile the caller already named stays, and the parameter is not added twice.
  if (path.find("profile=") != std::string_view::npos) return out;
  // With profile "work", "api/sessions/7?limit=5" becomes "api/sessions/7?limit=5&profile=work",
  // and "api/sessions/7" gets "?profile=work".
  out += path.find('?') != std::string_view::npos ? '&' : '?';
  out += "profile=";
  out += *profile_id;
  return out;
}

std::string path_segment(std::string_view id) {
  // An empty or dot segment would make the path name a different resource: URL rules resolve "."
  // and ".." away, and "api/sessions/.." would become "api/".
  if (id.empty() || id == "." || id == "..") {
    throw CommandError::invalid_config(fmt::format("invalid id for a request path: '{}'", echoed(id)));
  }
  // Ids of the agent's records are short; a huge one would only make a huge request.
  if (id.size() > 1024) {
    throw CommandError::invalid_config(fmt::format("invalid id for a request path: {} bytes long", id.size()));
  }
  return http::encode_path_segment(id);
}

GatewayRequest prepare_gateway_request(const AppState& state, const std::shared_ptr<http::Client>& client,
                                       std::string_view method, std::string_view path,
                                       std::optional<std::chrono::milliseconds> timeout) {
  auto settings = gateway_settings_snapshot(state.gateway);
  auto profile = current_profile_id(state.gateway);
  auto full_path = with_profile_query(path, method, profile);
  // The profile is already in the path here; that cannot change the server, because
  // is_gateway_path cuts the query off.
  auto target = gateway_url(settings, full_path, method);

  GatewayRequest out;
  out.client = client;
  out.is_gateway = target.is_gateway;
  out.request.method = std::string(method);
  out.request.url = std::move(target.url);
  out.request.headers.set("Accept", "application/json");
  // Inside a command a request never outlasts what the command has left.
  if (timeout) {
    // With 30000 ms asked and 200 ms left the request gets 200 ms. When nothing is left it gets 1
    // ms, so the value is never zero or negative. A request without a timeout is not given one
    // here.
    if (auto left = command_time_left()) timeout = std::max(std::min(*timeout, *left), std::chrono::milliseconds(1));
  }
  out.request.timeout = timeout;

  if (target.is_gateway) {
    std::optional<std::string> key;
    // A store that fails counts as one without a key, and both end in the missing key error before
    // anything is sent.
    try {
      key = read_keyring_entry(state, kApiKeyEntry);
    } catch (const CommandError&) {
      key.reset();
    }
    if (!key || key->empty()) throw CommandError::missing_api_key();
    out.request.headers.set("Authorization", "Bearer " + *key, /*sensitive=*/true);
  } else {
    std::optional<std::string> cookie;
    // Unlike the API key, the cookie is optional: when it is missing, empty or unreadable, the
    // request is built without the header.
    try {
      cookie = read_keyring_entry(state, kSessionCookieEntry);
    } catch (const CommandError&) {
      cookie.reset();
    }
    if (cookie && !cookie->empty()) out.request.headers.set("Cookie", *cookie, /*sensitive=*/true);
  }
  return out;
}

GatewayRequest build_gateway_request(const AppState& state, std::string_view method, std::string_view path) {
  auto settings = gateway_settings_snapshot(state.gateway);
  // At least one second, so a configured 0 becomes 1000 ms.
  auto ms = std::max<std::uint64_t>(settings.gateway.timeout_ms, 1000);
  return prepare_gateway_request(state, state.gateway.api_client, method, path, std::chrono::milliseconds(ms));
}

std::string active_connection_identity(const AppConfig& settings) {
  auto group = active_endpoint_group(settings);
  if (!group) return {};
  // Only the two addresses count, so renaming a group or switching to another with the same
  // servers keeps the credentials. Without a group the identity is empty, which differs from that
  // of any group.
  return endpoint_base_url(group->dashboard) + "\n" + endpoint_base_url(group->gateway);
}

void forget_connection_credentials(const AppState& state) {
  // Called on the main thread: the store's calls (seconds each) go to a task, and the
  // entries read as missing from now on, so nothing of the old connection is sent.
  forget_keyring_entries_later(state, {kSessionCookieEntry, kApiKeyEntry});
  // The profile goes too, or with_profile_query would keep adding the old connection's profile to
  // session requests for the new one.
  set_current_profile(state.gateway, std::nullopt);
  if (state.authenticated) state.authenticated->store(false);
}

void forget_credentials_if_connection_changed(const AppState& state, const AppConfig& before,
                                              const AppConfig& after) {
  if (active_connection_identity(before) != active_connection_identity(after)) forget_connection_credentials(state);
}

}  // namespace kav
