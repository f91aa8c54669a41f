// Where the panel is, and the address that sends the browser to its sign-in.
#include "commands/vantorel.hpp"
#include "base/utf8.hpp"
#include "commands/vantorel/internal.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace kav {

namespace vantorel_detail {

// Works out the panel's base address and builds the address the browser is sent to. The base comes
// from the environment or the built-in value and loses its trailing slashes, so that a path can be
// appended without doubling them. authorization_url then adds the authorize path and the
// form-encoded query pairs, using libcurl's parser to check the address but not to write it.
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace vantorel_detail

using namespace vantorel_detail;

std::string panel_base_url_from(std::optional<std::string_view> env_value) {
  std::string base = kBuiltinPanelUrl;
  if (env_value && env_value->starts_with("https://")) base = std::string(*env_value);
  return strip_trailing_slashes(std::move(base));
}

std::string panel_base_url() {
  const char* v = std::getenv(kPanelUrlVariable);
  if (v == nullptr) return panel_base_url_from(std::nullopt);
  std::string_view text(v);
  // A value that is not valid UTF-8 counts as unset.
  if (!utf8::is_valid(text)) return panel_base_url_from(std::nullopt);
  return panel_base_url_from(text);
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its equals sign, so out is empty only before the first one, even
    // when names or values are empty.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

std::string loopback_redirect_uri(unsigned port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::string authorization_url(std::string_view base, const AuthorizeParams& p) {
  CurlUrl url;
  const std::string text = std::string(base) + "/oidc/authorize";
  // An address that does not parse is refused here, before the browser is opened.
  if (auto rc = curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    throw CommandError::internal(std::string("url del panel: ") + curl_url_strerror(rc));
  const std::string pairs = form_encode_pairs({
      {"response_type", "code"},
      {"client_id", kPanelClientId},
      {"redirect_uri", p.redirect_uri},
      {"scope", p.scope},
      {"state", p.state},
      {"nonce", p.nonce},
      {"code_challenge", p.code_challenge},
      {"code_challenge_method", "S256"},
  });
  // Written by hand rather than read back from the parser, which would lower-case the
  // percent escapes.
  std::string out = text;
  // A fragment ends an address, so it is taken off first and put back after the pairs; otherwise
  // they would become part of it and never reach the panel.
  std::string fragment;
  if (auto hash = out.find('#'); hash != std::string::npos) {
    fragment = out.substr(hash);
    out.resize(hash);
  }
  const bool has_query = url.get(CURLUPART_QUERY).has_value();
  // Joins to a query the base already has: a plain path gets a question mark, an existing query
  // gets an ampersand, and one already ending in either gets nothing.
  out += has_query ? (out.back() == '?' || out.back() == '&' ? "" : "&") : "?";
  out += pairs;
  return out + fragment;
}

}  // namespace kav
