// The panel's token endpoint: the code or refresh token exchanged for tokens, the answer
// read, and the id_token's claims.
#include "commands/vantorel.hpp"
#include "commands/vantorel/internal.hpp"

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "gateway/requests.hpp"
#include "base/json_errors.hpp"
#include "base/json_limits.hpp"

namespace kav {

using namespace vantorel_detail;

// Checks run in a fixed order: depth, syntax, object, repeated field, then each field. Errors name
// a field or a kind of fault and don't quote the token values.
Tokens read_tokens(std::string_view json_text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  auto cb = [&](int depth, SortedJson::parse_event_t event, SortedJson& parsed) {
    // The parsed object keeps one value per name, so repeats can only be seen while parsing. Depth
    // 1 is the top-level object; an id_token inside a nested object isn't counted.
    if (event == SortedJson::parse_event_t::key && depth == 1) {
      auto name = parsed.get<std::string>();
      if ((name == "id_token" || name == "refresh_token") && !seen.insert(name).second && !duplicate)
        duplicate = name;
    }
    return true;
  };
  SortedJson v;
  if (!json_depth_within(json_text)) throw JsonTooDeep(kMaxJsonDepth);
  try {
    v = SortedJson::parse(json_text.begin(), json_text.end(), cb);
  } catch (const SortedJson::exception& e) {
    throw std::runtime_error(json_error_text_without_input(e));
  }
  if (!v.is_object()) throw std::runtime_error("invalid type: expected struct Tokens");
  if (duplicate) throw std::runtime_error(fmt::format("duplicate field `{}`", *duplicate));
  Tokens t;
  auto id = v.find("id_token");
  if (id == v.end()) throw std::runtime_error("missing field `id_token`");
  if (!id->is_string()) throw std::runtime_error("invalid type for `id_token`, expected a string");
  t.id_token = id->get<std::string>();
  auto rt = v.find("refresh_token");
  // A null refresh_token counts as absent, while a null id_token was already refused above as not
  // a string.
  if (rt != v.end() && !rt->is_null()) {
    if (!rt->is_string()) throw std::runtime_error("invalid type for `refresh_token`, expected a string");
    t.refresh_token = rt->get<std::string>();
  }
  return t;
}

// Takes the piece between the first and second dots: both "a.b.c" and "a.b" yield "b". The other
// pieces aren't examined, so the result says what the token claims, not that its signature holds.
// Bad base64url is an internal error and bad JSON a serialization error; an empty piece decodes to
// nothing and fails as the latter.
Json id_token_claims(std::string_view id_token) {
  auto dot = id_token.find('.');
  if (dot == std::string_view::npos) throw CommandError::internal("id_token sin cuerpo");
  auto rest = id_token.substr(dot + 1);
  auto piece = rest.substr(0, rest.find('.'));
  std::string bytes;
  try {
    bytes = base64url_decode(piece);
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("id_token: ") + e.what());
  }
  try {
    return parse_json_bounded(bytes);
  } catch (const std::exception& e) {
    throw CommandError::serialization(json_error_text_without_input(e));
  }
}

Tokens panel_token_request(const std::vector<std::pair<std::string, std::string>>& pairs, std::stop_token stop) {
  auto client = panel_http_client();
  http::Request req("POST", panel_base_url() + "/api/oidc/token");
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.body = form_encode_pairs(pairs);
  http::Response resp;
  try {
    resp = client->send(req, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(e, static_cast<std::uint64_t>(std::chrono::milliseconds(kPanelRequestLimit).count()));
  }
  // OAuth token endpoints answer an expired or already used code or refresh token with 400, so it
  // is treated like 401: the user has to sign in again.
  if (resp.status == 400 || resp.status == 401) throw CommandError::unauthorized();
  if (resp.status >= 200 && resp.status <= 299) {
    // A success status with an unreadable body becomes an internal error, so callers of this
    // function see CommandError and not the runtime_error of read_tokens.
    try {
      return read_tokens(decode_body_text(resp));
    } catch (const std::exception& e) {
      throw CommandError::internal(e.what());
    }
  }
  throw CommandError::gateway_response(resp.status, decode_body_text(resp));
}

}  // namespace kav
