// One sign-in in the browser: listener, browser, callback, code exchange, nonce check.
#include "commands/vantorel.hpp"

#include "base/logging.hpp"

namespace kav {

// Runs one authorization code sign-in from start to end and returns its tokens. The listener comes
// first because its port is part of the redirect address; then the one-time values are made, the
// browser is opened and the call blocks until the callback brings a code. The code is exchanged
// together with the verifier, and the tokens are returned only if the id_token carries this
// attempt's nonce.
Tokens panel_oidc_login(const AppState& state, const std::string& scope, const TextosDeVuelta& textos,
                        std::stop_token stop) {
  const std::string base = panel_base_url();
  LoopbackListener listener;
  const std::string redirect_uri = loopback_redirect_uri(listener.port());

  // Stays in this process until the token request; the browser's address carries only the
  // challenge derived from it.
  const std::string verifier = random_url_safe_string(32);
  const std::string challenge = pkce_challenge(verifier);
  const std::string attempt_state = random_url_safe_string(16);
  const std::string nonce = random_url_safe_string(16);

  const std::string url = authorization_url(base, {redirect_uri, scope, attempt_state, nonce, challenge});
  try {
    state.services->opener->open_url(url);
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("no se pudo abrir el navegador: ") + e.what());
  }

  Clock& clock = *state.services->clock;
  // Counted from after the browser opened, on the injected clock that wait_for_code also receives,
  // so both measure the same time.
  const auto deadline = clock.steady_now() + kBrowserWaitLimit;
  const std::string code = listener.wait_for_code(attempt_state, textos, clock, deadline, stop);
  // The code has arrived, so the port is released before the token exchange instead of being held
  // through it.
  listener.close();

  // The redirect address must be the very string sent in the authorize request, since an OAuth
  // server compares the two.
  Tokens tokens = panel_token_request({{"grant_type", "authorization_code"},
                                       {"code", code},
                                       {"client_id", kPanelClientId},
                                       {"redirect_uri", redirect_uri},
                                       {"code_verifier", verifier}},
                                      stop);
  const Json claims = id_token_claims(tokens.id_token);
  // Claims that are not an object, or a nonce that is missing, not a string or different, all fall
  // through to the refusal below.
  if (claims.is_object()) {
    auto it = claims.find("nonce");
    if (it != claims.end() && it->is_string() && it->get<std::string>() == nonce) return tokens;
  }
  logger(kAuthLogTarget)->warn("panel sign-in refused: the id_token does not carry this attempt's nonce");
  throw CommandError::unauthorized();
}

}  // namespace kav
