#pragma once
// The request helpers through which every command talks to the agent's gateway and
// dashboard: bounded retries (300 and 900 ms on the state's clock), one API-key refresh
// after a refused gateway request, status rules and Spanish diagnostics.
//
// All helpers block the calling task, throw CommandError, take the shared state first
// (they use its gateway client, keyring and clock) and a path with or without a leading
// "/" (it may carry a query). Ids inside paths must go through path_segment().
// `stop` cancels at once; a cancelled call throws CommandError internal "request cancelled".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "base/json.hpp"

namespace kav {

struct AppState;

// GET; 2xx -> the JSON body. Retries connection failures and time-outs; one key refresh.
// 401 -> unauthorized; other non-2xx -> gateway_response(status, body).
Json gateway_get_json(const AppState& state, std::string_view path, std::stop_token stop = {});

// POST with a JSON body; 2xx -> the JSON body (an empty body is a diagnostic). Retries
// connection failures only; one key refresh.
Json gateway_send_json(const AppState& state, std::string_view path, const Json& body,
                       std::stop_token stop = {});

// The same POST with a JSON body made as it is sent (a file's Base64 read from disk inside
// it); the source is read again from its start for every attempt.
Json gateway_send_json_source(const AppState& state, std::string_view path, std::shared_ptr<http::BodySource> body,
                              std::stop_token stop = {});

// POST with a JSON body; 2xx -> nothing (an HTML 2xx is a diagnostic). 401 in the end is
// gateway_response(401, body), not unauthorized.
void gateway_post_action(const AppState& state, std::string_view path, const Json& body,
                         std::stop_token stop = {});

// DELETE; 2xx -> nothing, body not read. Retries time-outs; no key refresh.
void gateway_delete(const AppState& state, std::string_view path, std::stop_token stop = {});

// GET of raw bytes on the stream client. With `limit`: a larger body fails with internal
// "html_resource_limit"; a refused answer with gateway_response(status,
// "html_resource_unavailable").
struct FetchedBytes {
  std::string bytes;
  std::optional<std::string> content_type;  // when the header is visible ASCII
};
FetchedBytes gateway_fetch_bytes(const AppState& state, std::string_view path,
                                 std::optional<std::uint64_t> limit = std::nullopt, std::stop_token stop = {});
// The same GET with the body handed to `sink` piece by piece as it arrives, so that no
// more than one received piece is held. `accepted` runs once the answer is a 2xx, before
// the first piece; a throw from either ends the transfer. Returns the content type.
std::optional<std::string> gateway_fetch_into(const AppState& state, std::string_view path,
                                              std::optional<std::uint64_t> limit,
                                              const std::function<void()>& accepted,
                                              const std::function<void(std::string_view)>& sink,
                                              std::stop_token stop = {});

// GET read into a record by `reader`, which throws (any std::exception, its what() the
// reader's complaint) when the JSON does not fit; that becomes the JSON diagnostic.
Json gateway_get_typed_value(const AppState& state, std::string_view path,
                             const std::function<void(const Json&)>& check, std::stop_token stop = {});
template <typename T, typename Reader>
T gateway_get_typed(const AppState& state, std::string_view path, Reader&& reader, std::stop_token stop = {}) {
  std::optional<T> out;
  gateway_get_typed_value(state, path, [&](const Json& v) { out.emplace(reader(v)); }, stop);
  return std::move(*out);
}

// Sends with at most three attempts (waits of 300 and 900 ms on the state's clock, each
// with the warning "gateway request failed, retrying in {}ms: {}"). Connection failures
// always retry, time-outs only when `retry_timeouts`; statuses never. Throws
// http::TransportError of the last attempt.
http::Response send_with_retry(const AppState& state, const http::Client& client, const http::Request& request,
                               bool retry_timeouts, std::stop_token stop = {});
// The same, returning an open answer whose body is not yet read.
std::unique_ptr<http::ResponseStream> open_with_retry(const AppState& state, const http::Client& client,
                                                      const http::Request& request, bool retry_timeouts,
                                                      std::stop_token stop = {});

// timeout -> timeout(the limit the user configured, `limit_ms`); connect/send ->
// gateway_unreachable(text); others (an answer past its byte cap, a refused redirect, …)
// -> internal(text).
CommandError map_transport_error(const http::TransportError& error, std::uint64_t limit_ms);
// The same with the configured per-request limit of the gateway (`request_limit_ms`).
CommandError map_transport_error(const AppState& state, const http::TransportError& error);
// The configured per-request limit, `timeout_ms` raised to 1000 ms, as every gateway
// request and the time-out text use it.
std::uint64_t request_limit_ms(const AppState& state);

// The answer's body as JSON, or gateway_response(status, the Spanish diagnostic:
// "{where} respondió {status} con {content type} que no es JSON válido{hint}. Detalle: {}. Cuerpo: {}").
Json read_json_body(const http::Response& response);
// Same, handing the parsed value to `check` (a record reader); its exception text is the
// "Detalle" of the diagnostic.
Json read_json_body(const http::Response& response, const std::function<void(const Json&)>& check);

// The body decoded as text with the charset of its Content-Type (UTF-8 when none),
// invalid sequences replaced.
std::string decode_body_text(const http::Response& response);

// Asks the dashboard for a fresh gateway API key ("/api/env/reveal") with the stored
// session cookie and stores it; true when a new key was stored. Never throws.
bool refresh_api_server_key(const AppState& state, std::stop_token stop = {});

// True when the active gateway is older than 0.22 (or cannot tell), from "/v1/health";
// a readable answer is cached per gateway base address for the life of the process.
bool gateway_health_version(const AppState& state, std::stop_token stop = {});
// Marks the active gateway as not legacy.
void reset_active_connection_flag(const AppState& state);
// The version rule alone: nullopt when `version` cannot be read, else whether it is < 0.22.
std::optional<bool> legacy_flag_from_version(std::string_view version);

// Byte cap of a whole answer read by the API client.
inline constexpr std::uint64_t kMaxApiAnswerBytes = 32u << 20;

// The client of the runtime health probe: no user agent, 7-second limit; built once.
std::shared_ptr<http::Client> shared_http_client();

// "Accept" and credential-free options of the two gateway clients (built by
// init_gateway_http_clients, client.hpp).
http::ClientOptions api_client_options();
http::ClientOptions stream_client_options();

// Shortens the stream client's silence limit (milliseconds, 100 to 90,000) so that tests
// of the real program can outlast it in seconds instead of minutes.
inline constexpr const char* kStreamSilenceVariable = "KAV_STREAM_SILENCE_MS";
std::chrono::milliseconds stream_silence_limit(const char* variable_value);

}  // namespace kav
