#pragma once
// Which server of the active connection a request goes to, its URL, its profile query,
// its time limit and its credential header. Every function works on a fresh copy of the
// configuration, so a change takes effect with the next request.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/gateway_client.hpp"
#include "gateway/http.hpp"

namespace kav {

struct AppState;

// Credential-store entries the gateway client reads.
inline constexpr const char* kApiKeyEntry = "kav-api-key";
inline constexpr const char* kSessionCookieEntry = "kav-session-cookie";
// The id reserved for the built-in connection.
inline constexpr const char* kBuiltinGroupId = "vantorel";

// Copy of the whole configuration under the read lock of `gateway.config`.
AppConfig gateway_settings_snapshot(const GatewayClient& gateway);

// The built-in connection ("vantorel", "VantoREL", HTTPS on 443 to the build-time host),
// built once per process; nullopt when the build-time host is blank.
const std::optional<EndpointGroup>& builtin_endpoint_group();
// The same group for a given host (trimmed); nullopt for a blank host. Pure; for tests.
std::optional<EndpointGroup> builtin_endpoint_group_for_host(std::string_view host);

// The stored group named by `active_group_id` (unless it is exactly "vantorel"), else
// the built-in group; nullopt when neither exists.
std::optional<EndpointGroup> active_endpoint_group(const AppConfig& settings);
// Same, with an explicit built-in group (tests and the endpoint-group commands).
std::optional<EndpointGroup> active_endpoint_group(const AppConfig& settings,
                                                   const std::optional<EndpointGroup>& builtin);

// "https://{host}" when `standard_port`, else "http://{host}:{port}" (host trimmed,
// trailing "/" removed).
std::string endpoint_base_url(const EndpointConfig& endpoint);
std::optional<std::string> dashboard_base_url(const AppConfig& settings);
std::optional<std::string> gateway_base_url(const AppConfig& settings);
// The same on a fresh snapshot.
std::optional<std::string> current_gateway_base_url(const GatewayClient& gateway);
std::optional<std::string> current_dashboard_base_url(const GatewayClient& gateway);

// True for paths served by the gateway (health, /v1/, chat streams, forks, POST
// /api/sessions); false for dashboard paths.
bool is_gateway_path(std::string_view path, std::string_view method);

// base + "/" + path, parsed as an absolute URL. Throws CommandError invalid_config
// "invalid gateway URL '{}': {}".
std::string join_base_path(std::string_view base, std::string_view path);

struct GatewayUrl {
  std::string url;
  bool is_gateway = false;
};
// Throws CommandError invalid_config (no active connection, unparsable address).
GatewayUrl gateway_url(const AppConfig& settings, std::string_view path, std::string_view method);

// Copy of `gateway.current_profile` under its read lock.
std::optional<std::string> current_profile_id(const GatewayClient& gateway);

// Adds "profile={id}" to session paths of the dashboard (see the rules in the source).
std::string with_profile_query(std::string_view path, std::string_view method,
                               const std::optional<std::string>& profile_id);

// Encodes an id (session, profile, task, job, plugin, …) as exactly one path segment.
// Throws CommandError invalid_config "invalid id for a request path: '{}'" for an empty
// id, "." or "..", before any request is made. Use it for every id put into a path.
std::string path_segment(std::string_view id);

// A request built for the active connection, ready to send (or to add a body to).
struct GatewayRequest {
  http::Request request;
  std::shared_ptr<http::Client> client;  // the client it is to be sent on
  bool is_gateway = false;               // decides the credential and the key refresh
};

// Builds a request on `client`: profile query, URL, "Accept: application/json", the
// time limit when given, and the credential (gateway: "Authorization: Bearer {key}",
// missing key -> throws CommandError missing_api_key; dashboard: "Cookie" when stored).
GatewayRequest prepare_gateway_request(const AppState& state, const std::shared_ptr<http::Client>& client,
                                       std::string_view method, std::string_view path,
                                       std::optional<std::chrono::milliseconds> timeout);
// prepare_gateway_request on `api_client` with max(timeout_ms, 1000) ms.
GatewayRequest build_gateway_request(const AppState& state, std::string_view method, std::string_view path);

// ---- credentials stay with the connection they came from ----

// Identity of the active connection: both base addresses ("" when none).
std::string active_connection_identity(const AppConfig& settings);
// Deletes the stored session cookie and API key, clears the profile slot and the
// signed-in flag. Called when the active connection changes to another address, so that
// one server's credentials are never sent to another. Store failures are logged, not thrown.
void forget_connection_credentials(const AppState& state);
// forget_connection_credentials when the active connection's identity differs.
void forget_credentials_if_connection_changed(const AppState& state, const AppConfig& before,
                                              const AppConfig& after);

}  // namespace kav
