// The dashboard session opened from the panel's id_token.
#include "commands/vantorel.hpp"
#include "commands/vantorel/internal.hpp"

#include <fmt/format.h>

#include "gateway/addressing.hpp"
#include "gateway/requests.hpp"

namespace kav {

using namespace vantorel_detail;

// The base address is resolved before the token is looked at, so a missing connection is reported
// ahead of a malformed id_token and no request is made in either case. The generation isn't used
// here; it is handed on with the answer to complete_gateway_login.
SessionInfo gateway_login_vantorel(const AppState& state, const std::string& id_token, bool remember,
                                   std::uint64_t generation, std::stop_token stop) {
  const AppConfig cfg = config_snapshot(state);
  auto base_opt = dashboard_base_url(cfg);
  if (!base_opt) throw CommandError::invalid_config("no hay ninguna conexi\u00f3n configurada");
  const std::string base = strip_trailing_slashes(*base_opt);

  // Decoding throws on a malformed token, which ends the sign-in before the request. A missing or
  // non-string email is tolerated and leaves the text empty.
  const Json claims = id_token_claims(id_token);
  std::string email;
  if (claims.is_object()) {
    auto it = claims.find("email");
    if (it != claims.end() && it->is_string()) email = it->get<std::string>();
  }

  auto client = panel_http_client();
  http::Request req("POST", base + "/auth/vantorel");
  req.headers.set("Accept", "application/json");
  req.headers.set("Content-Type", "application/json");
  Json body = Json::object();
  body["id_token"] = id_token;
  body["recordar"] = remember;
  body["dispositivo"] = device_name();
  req.body = body.dump();

  http::Response resp;
  try {
    resp = client->send(req, stop);
  } catch (const http::TransportError& e) {
    throw CommandError::gateway_unreachable(fmt::format("{}: {}", base, e.what()));
  }
  // The two statuses with errors of their own come first; whatever is left outside 200 to 299,
  // redirects included, is reported with its status and body.
  if (resp.status == 401) throw CommandError::unauthorized();
  if (resp.status == 403) throw CommandError::sin_agente();
  if (resp.status >= 200 && resp.status <= 299)
    return complete_gateway_login(state, resp, *client, base, email, generation);
  throw CommandError::gateway_response(resp.status, decode_body_text(resp));
}

}  // namespace kav
