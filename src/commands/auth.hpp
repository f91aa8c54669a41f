#pragma once
// Dashboard sign-in with a password, the session check at start-up, sign-out and the
// stored API key. The steps shared with the panel sign-in live here too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.hpp"
#include "base/json.hpp"
#include "core/state.hpp"

namespace kav {

class Dispatcher;

namespace http {
class Client;
struct Response;
}  // namespace http

inline constexpr const char* kAuthLogTarget = "ostrel_desktop_lib::commands::auth";

inline constexpr std::chrono::seconds kSessionLifetime{604800};
inline constexpr std::chrono::seconds kSignInRequestLimit{10};
inline constexpr std::chrono::seconds kSessionProbeLimit{6};
inline constexpr std::chrono::seconds kLogoutRequestLimit{4};

// The result of every sign-in and of the session check.
struct SessionInfo {
  std::string username;
  std::chrono::system_clock::time_point issued_at;
  std::chrono::system_clock::time_point expires_at;
  bool gateway_key_obtained = false;
  // The credential store had no lasting place for the session (no default keyring): it is
  // kept until the program or the desktop session ends. Written only when true.
  bool solo_esta_sesion = false;
};
Json session_info_to_json(const SessionInfo& info);
SessionInfo make_session_info(const AppState& state, std::string username, bool key_obtained);

// RFC 3339 in UTC with "Z"; a fraction only when non-zero, with 3, 6 or 9 digits.
std::string session_time_text(std::chrono::system_clock::time_point t);

// "Kav · {host} · Linux", or "Kav · Linux" without a host name.
std::string device_name();
std::string device_label(std::string_view host_name);

// The name=value pairs of the answer's Set-Cookie values, attributes removed, in order.
std::vector<std::string> session_cookie_from_set_cookie(const std::vector<std::string>& set_cookie_values);
// The key carried by an "ostrel_session_at" pair of a cookie text (the last one wins).
std::optional<std::string> api_key_from_cookie(std::string_view cookie);

// ---- sign-in generation ------------------------------------------------------------
// Sign-out advances the generation before it clears anything. A sign-in or renewal
// remembers the generation it started under and refuses to store credentials or set the
// signed-in flag once it changed, so a sign-in that ends after a sign-out began never
// signs the user back in.
std::uint64_t signin_generation();
std::uint64_t advance_signin_generation();

// Thrown inside sign-in steps when a sign-out overtook them.
struct SignInSuperseded : std::exception {
  const char* what() const noexcept override { return "sign-in superseded by sign-out"; }
};

// Writes a credential entry for a sign-in of `generation`; when a sign-out began
// meanwhile the write is taken back and SignInSuperseded thrown. Store failures throw
// CommandError internal "keyring: …".
void store_for_generation(const AppState& state, std::uint64_t generation, const char* entry,
                          const std::string& value);
// Sets the signed-in flag unless a sign-out overtook the sign-in (SignInSuperseded).
void set_signed_in_for_generation(const AppState& state, std::uint64_t generation);
// Throws SignInSuperseded when the generation moved on.
void check_generation(std::uint64_t generation);

// After a 2xx dashboard sign-in answer: stores the session cookie and the API key (from
// the cookie, then asked of the dashboard) and gives the session record.
SessionInfo complete_gateway_login(const AppState& state, const http::Response& answer, http::Client& client,
                                   const std::string& dashboard_base, const std::string& username,
                                   std::uint64_t generation);

SessionInfo gateway_password_login(const AppState& state, const std::string& username, const std::string& password,
                                   bool remember, std::uint64_t generation);

// Give-up step of the session check: every credential and the automatic sign-in go.
void delete_stored_credentials(const AppState& state);

// Credential entry helpers that never throw: failures count as absent / are ignored.
std::optional<std::string> read_entry_quietly(const AppState& state, const char* entry);
void delete_entry_quietly(const AppState& state, const char* entry);

void register_auth_commands(Dispatcher& d);

}  // namespace kav
