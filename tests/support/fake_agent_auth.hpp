#pragma once
// The dashboard's sign-in side for the fake agent: password and panel sign-in with
// session cookies, the key reveal, sign-out, presence (heartbeat and stream) and the
// company connection. The backend keeps the live sessions so that tests can see what
// the client did with them.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

// The workspace account the fake dashboard knows.
inline constexpr const char* kFakeUsername = "ana.garcia";
inline constexpr const char* kFakePassword = "Correcto-Caballo-Bateria-9";
inline constexpr const char* kFakeDisplayName = "Ana Garc\u00eda";
// The gateway key the dashboard reveals to a signed-in session.
// The dashboard reveals the key its own gateway accepts, so a signed-in harness reaches both.
inline constexpr const char* kFakeRevealedKey = kFakeApiKey;
// The company-connection path of the dashboard's extension.
inline constexpr const char* kEmpresaPath = "/kav/vantorel/empresa";

struct FakeAuthBackend {
  mutable std::mutex mu;
  // Live sessions: cookie value of "ostrel_session" -> user name.
  std::map<std::string, std::string> sessions;
  // Every "ostrel_session" value ever handed out, in order.
  std::vector<std::string> issued;
  // Behaviour knobs.
  bool session_at_cookie = false;              // also hand out "ostrel_session_at" with a key
  std::string session_at_key = "osk_from_cookie_51c0";
  std::optional<int> reveal_status;            // force the reveal to answer this status
  std::set<std::string> emails_without_agent;  // panel sign-in answers 403 for these
  Json empresa = nullptr;                      // the company connection; null: none
  std::vector<Json> heartbeats;                // bodies of POST /kav/presencia

  // The user of a Cookie header's "ostrel_session", when that session is live.
  std::optional<std::string> user_of(const std::optional<std::string>& cookie_header) const;
  // A fresh session for the user; the Set-Cookie values to send.
  std::vector<std::string> open_session(const std::string& user);
  std::size_t live_sessions() const;
};

// Installs the routes and gives the backend behind them.
std::shared_ptr<FakeAuthBackend> install_auth_routes_with_backend(FakeAgent& agent);
void install_auth_routes(FakeAgent& agent);

// The claims of an id_token (its payload), or null when it cannot be read.
Json decode_id_token_claims(const std::string& id_token);

}  // namespace kav::test
