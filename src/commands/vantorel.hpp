#pragma once
// Sign-in through the maker's web panel (OpenID Connect, authorization code with PKCE,
// answered on a one-shot loopback listener), the dashboard session opened from its
// id_token, and the company connection built on a fresh browser sign-in.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/form_encoding.hpp"
#include "commands/auth.hpp"
#include "core/dispatcher.hpp"
#include "gateway/http.hpp"
#include "base/json.hpp"
#include "core/state.hpp"

namespace kav {

// The panel used when KAV_PANEL_URL does not name an https address. Override at build
// time with -DKAV_BUILTIN_PANEL_URL="https://…".
#ifndef KAV_BUILTIN_PANEL_URL
#define KAV_BUILTIN_PANEL_URL "https://panel.vantorel.com"
#endif
inline constexpr const char* kBuiltinPanelUrl = KAV_BUILTIN_PANEL_URL;
inline constexpr const char* kPanelUrlVariable = "KAV_PANEL_URL";
inline constexpr const char* kPanelClientId = "kav";
inline constexpr const char* kLoginScope = "openid email profile offline_access";
inline constexpr const char* kCompanyScope = "openid email profile";
inline constexpr std::chrono::seconds kPanelRequestLimit{20};
inline constexpr std::chrono::seconds kBrowserWaitLimit{300};
inline constexpr std::chrono::seconds kCallbackReadLimit{10};
inline constexpr std::size_t kCallbackMaxBytes = 16383;  // read stops once more than this is held
inline constexpr std::size_t kCallbackReadChunk = 2048;

// The token endpoint's answer.
struct Tokens {
  std::string id_token;
  std::optional<std::string> refresh_token;
};
// Reads a token answer's JSON text. Throws std::runtime_error with the decoder's text
// ("missing field `id_token`", "duplicate field `refresh_token`", parse errors).
Tokens read_tokens(std::string_view json_text);

// The page texts shown by the browser after the callback.
struct TextosDeVuelta {
  std::string titulo;
  std::string cuerpo;
  std::string error;
};
template <>
struct ArgReader<TextosDeVuelta> {
  static TextosDeVuelta read(const Json& v);
};

// ---- pure pieces ---------------------------------------------------------------

// KAV_PANEL_URL when it begins "https://", else the built-in panel; trailing "/" removed.
std::string panel_base_url();
std::string panel_base_url_from(std::optional<std::string_view> env_value);

// n random bytes as base64url without padding (32 bytes give 43 characters).
std::string random_url_safe_string(std::size_t n);
// base64url (no padding) of SHA-256 over the verifier's text.
std::string pkce_challenge(std::string_view verifier);
std::string base64url_encode(std::string_view bytes);
// Refuses padding and characters outside the URL-safe alphabet (std::runtime_error).
std::string base64url_decode(std::string_view text);

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

std::string loopback_redirect_uri(unsigned port);

struct AuthorizeParams {
  std::string redirect_uri;
  std::string scope;
  std::string state;
  std::string nonce;
  std::string code_challenge;
};
// "{base}/oidc/authorize" with the query pairs in the panel's order; an address that
// does not parse throws CommandError internal "url del panel: …".
std::string authorization_url(std::string_view base, const AuthorizeParams& p);

// The id_token's payload as JSON (internal "id_token sin cuerpo", internal
// "id_token: …", serialization …).
Json id_token_claims(std::string_view id_token);

struct RequestLine {
  std::string method;
  std::string target;
};
// First line of a loopback request, after replacing invalid UTF-8.
RequestLine parse_request_line(std::string_view raw);
// Query decoding: "&"-separated, empty pairs skipped, split at the first "=", "+" is a
// blank, percent escapes decoded; the last value of a repeated name wins.
std::map<std::string, std::string> decode_query(std::string_view query);

struct CallbackOutcome {
  enum class Kind { BadRequest, NotFound, WrongState, Refused, Code };
  Kind kind;
  std::string code;
};
CallbackOutcome classify_callback(const RequestLine& line, std::string_view expected_state);

std::string escape_html(std::string_view text);
std::string callback_page_html(std::string_view heading, std::string_view paragraph);
// One complete loopback answer ("200 OK", "400 Bad Request", "404 Not Found").
std::string http_response_text(std::string_view status, std::string_view body);

// ---- the loopback listener -------------------------------------------------------

// Bound to 127.0.0.1 on a port of the system's choice; serves callback connections one
// at a time until one ends the attempt. Closed when destroyed.
class LoopbackListener {
 public:
  LoopbackListener();  // throws CommandError io
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned port() const { return port_; }
  // Serves callbacks until a terminal one: returns the code, or throws CommandError
  // cancelado (refused in the browser), timeout 300000 (deadline passed on `clock`),
  // io (accept failure). A stop request ends the wait with cancelado.
  std::string wait_for_code(std::string_view state, const TextosDeVuelta& textos, Clock& clock,
                            std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  void close();

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// ---- panel and dashboard exchanges ---------------------------------------------

// A new client for one panel or dashboard exchange: 20 s per request, nothing else.
http::ClientOptions panel_client_options();
// Trust anchors for panel requests in place of the system's (the test panel's
// certificate); nullopt restores the system's.
void set_panel_trust_file(std::optional<std::string> ca_file);

// POST form pairs to "{panel}/api/oidc/token".
Tokens panel_token_request(const std::vector<std::pair<std::string, std::string>>& pairs,
                           std::stop_token stop = {});

// Opens a dashboard session from a panel id_token ("/auth/vantorel"). `generation` is
// the sign-in generation the caller started under (see auth.hpp).
SessionInfo gateway_login_vantorel(const AppState& state, const std::string& id_token, bool remember,
                                   std::uint64_t generation, std::stop_token stop = {});

// One browser sign-in: listener, browser, callback, code exchange, nonce check.
Tokens panel_oidc_login(const AppState& state, const std::string& scope, const TextosDeVuelta& textos,
                        std::stop_token stop = {});

void register_vantorel_commands(Dispatcher& d);

}  // namespace kav
