#include "commands/vantorel.hpp"
#include "base/json_limits.hpp"
#include "base/text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "credentials.hpp"
#include "base/json_errors.hpp"
#include "gateway/addressing.hpp"
#include "config_store.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw CommandError::internal("sodium: initialisation failed");
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

// ---- records ---------------------------------------------------------------------

Tokens read_tokens(std::string_view json_text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  auto cb = [&](int depth, SortedJson::parse_event_t event, SortedJson& parsed) {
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
  if (rt != v.end() && !rt->is_null()) {
    if (!rt->is_string()) throw std::runtime_error("invalid type for `refresh_token`, expected a string");
    t.refresh_token = rt->get<std::string>();
  }
  return t;
}

TextosDeVuelta ArgReader<TextosDeVuelta>::read(const Json& v) {
  if (!v.is_object())
    throw ArgError(fmt::format("invalid type: {}, expected struct TextosDeVuelta", describe_json_value(v)));
  TextosDeVuelta t;
  auto field = [&](const char* name, std::string& out) {
    auto it = v.find(name);
    if (it == v.end()) throw ArgError(fmt::format("missing field `{}`", name));
    out = ArgReader<std::string>::read(*it);
  };
  field("titulo", t.titulo);
  field("cuerpo", t.cuerpo);
  field("error", t.error);
  return t;
}

// ---- pure pieces -----------------------------------------------------------------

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
  if (utf8_lossy(text) != text) return panel_base_url_from(std::nullopt);
  return panel_base_url_from(text);
}

std::string base64url_encode(std::string_view bytes) {
  ensure_sodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string base64url_decode(std::string_view text) {
  ensure_sodium();
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) throw std::runtime_error(fmt::format("invalid base64url character 0x{:02X}", static_cast<unsigned char>(c)));
  }
  if (text.size() % 4 == 1) throw std::runtime_error("invalid base64url length");
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    throw std::runtime_error("invalid base64url text (trailing bits)");
  out.resize(len);
  return out;
}

std::string random_url_safe_string(std::size_t n) {
  ensure_sodium();
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  auto out = base64url_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string form_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::string loopback_redirect_uri(unsigned port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::string authorization_url(std::string_view base, const AuthorizeParams& p) {
  CurlUrl url;
  const std::string text = std::string(base) + "/oidc/authorize";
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
  std::string fragment;
  if (auto hash = out.find('#'); hash != std::string::npos) {
    fragment = out.substr(hash);
    out.resize(hash);
  }
  const bool has_query = url.get(CURLUPART_QUERY).has_value();
  out += has_query ? (out.back() == '?' || out.back() == '&' ? "" : "&") : "?";
  out += pairs;
  return out + fragment;
}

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

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  static const char* repl = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += repl;
      ++i;
      continue;
    }
    // Replace the maximal valid prefix of a broken sequence by one U+FFFD.
    std::size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char cc = s[i + j];
      const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      out += repl;
      i += j;
    }
  }
  return out;
}

RequestLine parse_request_line(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  RequestLine out;
  std::vector<std::string> pieces;
  std::size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && is_ws(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ws(line[i])) ++i;
    if (i > start) pieces.emplace_back(line.substr(start, i - start));
  }
  if (!pieces.empty()) out.method = pieces[0];
  if (pieces.size() > 1) out.target = pieces[1];
  return out;
}

namespace {

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8_lossy(out);
}
}  // namespace

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

CallbackOutcome classify_callback(const RequestLine& line, std::string_view expected_state) {
  CurlUrl url;
  const std::string text = "http://127.0.0.1" + line.target;
  if (curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {CallbackOutcome::Kind::BadRequest, {}};
  auto path = url.get(CURLUPART_PATH).value_or("/");
  if (line.method != "GET" || path != "/callback") return {CallbackOutcome::Kind::NotFound, {}};
  auto params = decode_query(url.get(CURLUPART_QUERY).value_or(""));
  auto state = params.find("state");
  if (state == params.end() || state->second != expected_state) return {CallbackOutcome::Kind::WrongState, {}};
  if (params.contains("error")) return {CallbackOutcome::Kind::Refused, {}};
  auto code = params.find("code");
  if (code == params.end() || code->second.empty()) return {CallbackOutcome::Kind::Refused, {}};
  return {CallbackOutcome::Kind::Code, code->second};
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string callback_page_html(std::string_view heading, std::string_view paragraph) {
  const std::string h = escape_html(heading);
  const std::string p = escape_html(paragraph);
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + h +
         "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>"
         "<body style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;margin:0\">"
         "<div style=\"text-align:center;max-width:28rem;padding:1rem\"><h1 style=\"font-size:1.4rem\">" +
         h + "</h1><p style=\"color:#555\">" + p + "</p></div></body></html>";
}

std::string http_response_text(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, body.size(), body);
}


// ---- the loopback listener -------------------------------------------------------

namespace {

// Real-time slice between checks of the deadline and the stop request. The deadlines
// themselves are measured on the injected clock.
constexpr int kPollSliceMs = 25;


void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: not a failure of the sign-in
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// write_http_response: one complete answer, then the sending direction is shut down.
void write_http_response(int fd, std::string_view status, std::string_view body) {
  write_all(fd, http_response_text(status, body));
  ::shutdown(fd, SHUT_WR);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void check_wait(Clock& clock, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  if (stop.stop_requested()) throw CommandError::cancelado();
  if (clock.steady_now() >= deadline) throw CommandError::timeout(300000);
}

// Reads one request: stops at CRLFCRLF, past 16383 bytes, at the peer's close, on a read
// failure, or when one read has waited 10 s.
std::string read_callback_request(int fd, Clock& clock, std::chrono::steady_clock::time_point deadline,
                                  const std::stop_token& stop) {
  std::string buf;
  char chunk[kCallbackReadChunk];
  while (buf.find("\r\n\r\n") == std::string::npos && buf.size() <= kCallbackMaxBytes) {
    const auto read_started = clock.steady_now();
    bool readable = false;
    while (!readable) {
      check_wait(clock, deadline, stop);
      if (clock.steady_now() - read_started >= kCallbackReadLimit) return buf;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, kPollSliceMs);
      if (rc < 0 && errno != EINTR) return buf;
      readable = rc > 0;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return buf;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return buf;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw CommandError::io(std::error_code(errno, std::system_category()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0) {
    const int err = errno;
    close();
    throw CommandError::io(std::error_code(err, std::system_category()));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    close();
    throw CommandError::io(std::error_code(err, std::system_category()));
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string LoopbackListener::wait_for_code(std::string_view state, const TextosDeVuelta& textos, Clock& clock,
                                            std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto log = logger(kAuthLogTarget);
  for (;;) {
    check_wait(clock, deadline, stop);
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, kPollSliceMs);
    if (rc < 0 && errno != EINTR) throw CommandError::io(std::error_code(errno, std::system_category()));
    if (rc <= 0) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      throw CommandError::io(std::error_code(err, std::system_category()));
    }
    Fd guard{conn};
    timeval send_limit{static_cast<time_t>(kCallbackReadLimit.count()), 0};
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const std::string raw = read_callback_request(conn, clock, deadline, stop);
    const auto outcome = classify_callback(parse_request_line(raw), state);
    switch (outcome.kind) {
      case CallbackOutcome::Kind::BadRequest:
      case CallbackOutcome::Kind::WrongState:
        write_http_response(conn, "400 Bad Request", "");
        if (outcome.kind == CallbackOutcome::Kind::WrongState)
          log->debug("panel sign-in: callback without the attempt's state refused");
        continue;
      case CallbackOutcome::Kind::NotFound:
        write_http_response(conn, "404 Not Found", "");
        continue;
      case CallbackOutcome::Kind::Refused:
        write_http_response(conn, "200 OK", callback_page_html(textos.error, ""));
        throw CommandError::cancelado();
      case CallbackOutcome::Kind::Code:
        write_http_response(conn, "200 OK", callback_page_html(textos.titulo, textos.cuerpo));
        return outcome.code;
    }
  }
}


// ---- panel and dashboard exchanges ---------------------------------------------

namespace {

std::mutex g_trust_mu;
std::optional<std::string> g_panel_trust_file;

}  // namespace

void set_panel_trust_file(std::optional<std::string> ca_file) {
  std::lock_guard l(g_trust_mu);
  g_panel_trust_file = std::move(ca_file);
}

http::ClientOptions panel_client_options() {
  http::ClientOptions options;
  options.total_timeout = kPanelRequestLimit;
  options.max_body_bytes = 1u << 20;  // token and account records
  std::lock_guard l(g_trust_mu);
  options.ca_file = g_panel_trust_file;
  return options;
}

namespace {

std::unique_ptr<http::Client> panel_http_client() {
  try {
    return std::make_unique<http::Client>(panel_client_options());
  } catch (const std::exception& e) {
    throw CommandError::internal(e.what());
  }
}

}  // namespace

Tokens panel_token_request(const std::vector<std::pair<std::string, std::string>>& pairs, std::stop_token stop) {
  auto client = panel_http_client();
  http::Request req("POST", panel_base_url() + "/api/oidc/token");
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.body = form_encode_pairs(pairs);
  http::Response resp;
  try {
    resp = client->send(req, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(e);
  }
  if (resp.status == 400 || resp.status == 401) throw CommandError::unauthorized();
  if (resp.status >= 200 && resp.status <= 299) {
    try {
      return read_tokens(decode_body_text(resp));
    } catch (const std::exception& e) {
      throw CommandError::internal(e.what());
    }
  }
  throw CommandError::gateway_response(resp.status, decode_body_text(resp));
}

SessionInfo gateway_login_vantorel(const AppState& state, const std::string& id_token, bool remember,
                                   std::uint64_t generation, std::stop_token stop) {
  const AppConfig cfg = config_snapshot(state);
  auto base_opt = dashboard_base_url(cfg);
  if (!base_opt) throw CommandError::invalid_config("no hay ninguna conexi\u00f3n configurada");
  const std::string base = strip_trailing_slashes(*base_opt);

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
  if (resp.status == 401) throw CommandError::unauthorized();
  if (resp.status == 403) throw CommandError::sin_agente();
  if (resp.status >= 200 && resp.status <= 299)
    return complete_gateway_login(state, resp, *client, base, email, generation);
  throw CommandError::gateway_response(resp.status, decode_body_text(resp));
}

Tokens panel_oidc_login(const AppState& state, const std::string& scope, const TextosDeVuelta& textos,
                        std::stop_token stop) {
  const std::string base = panel_base_url();
  LoopbackListener listener;
  const std::string redirect_uri = loopback_redirect_uri(listener.port());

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
  const auto deadline = clock.steady_now() + kBrowserWaitLimit;
  const std::string code = listener.wait_for_code(attempt_state, textos, clock, deadline, stop);
  listener.close();

  Tokens tokens = panel_token_request({{"grant_type", "authorization_code"},
                                       {"code", code},
                                       {"client_id", kPanelClientId},
                                       {"redirect_uri", redirect_uri},
                                       {"code_verifier", verifier}},
                                      stop);
  const Json claims = id_token_claims(tokens.id_token);
  if (claims.is_object()) {
    auto it = claims.find("nonce");
    if (it != claims.end() && it->is_string() && it->get<std::string>() == nonce) return tokens;
  }
  logger(kAuthLogTarget)->warn("panel sign-in refused: the id_token does not carry this attempt's nonce");
  throw CommandError::unauthorized();
}

// ---- commands --------------------------------------------------------------------

namespace {

Json login_vantorel(Invocation& inv) {
  const auto remember = inv.arg<bool>("remember");
  const auto textos = inv.arg<TextosDeVuelta>("textos");
  const AppState& state = inv.state;
  const auto generation = signin_generation();
  try {
    Tokens tokens = panel_oidc_login(state, kLoginScope, textos, inv.stop);
    SessionInfo info = gateway_login_vantorel(state, tokens.id_token, remember, generation, inv.stop);
    if (remember && tokens.refresh_token) {
      store_for_generation(state, generation, kKeyringPanelRefresh, *tokens.refresh_token);
    } else {
      delete_entry_quietly(state, kKeyringPanelRefresh);
    }
    set_signed_in_for_generation(state, generation);
    {
      std::unique_lock l(state.config->mu);
      if (signin_generation() != generation) throw SignInSuperseded();
      state.config->value.workspace.username = info.username;
      state.config->value.workspace.auto_login = remember;
    }
    delete_entry_quietly(state, kKeyringWorkspacePassword);
    save_current_config(state);
    return session_info_to_json(info);
  } catch (const SignInSuperseded&) {
    logger(kAuthLogTarget)->info("panel sign-in ended after a sign-out began; its session was not kept");
    throw CommandError::cancelado();
  }
}

// "caduca" as a JSON floating-point number, null when absent or not finite.
Json caduca_value(const std::optional<double>& caduca) {
  if (!caduca || !std::isfinite(*caduca)) return nullptr;
  return Json(static_cast<double>(*caduca));
}

Json conectar_vantorel_empresa(Invocation& inv) {
  if (!inv.args.is_object() || !inv.args.contains("alcance"))
    throw InvalidArgs(inv.command, "alcance", fmt::format("command {} missing required key alcance", inv.command));
  const Json alcance = inv.args.at("alcance");
  const auto caduca = inv.arg<std::optional<double>>("caduca");
  const auto textos = inv.arg<TextosDeVuelta>("textos");
  // The fresh proof of identity goes to the dashboard only; the refresh token is dropped.
  Tokens tokens = panel_oidc_login(inv.state, kCompanyScope, textos, inv.stop);
  Json body = Json::object();
  body["id_token"] = tokens.id_token;
  body["alcance"] = alcance;
  body["caduca"] = caduca_value(caduca);
  return gateway_send_json(inv.state, "/kav/vantorel/empresa", body, inv.stop);
}

Json leer_vantorel_empresa(Invocation& inv) {
  Json answer;
  try {
    answer = gateway_get_json(inv.state, "/kav/vantorel/empresa", inv.stop);
  } catch (const CommandError& e) {
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405)) return nullptr;
    throw;
  }
  if (answer.is_object()) {
    auto it = answer.find("disponible");
    if (it != answer.end() && it->is_boolean() && !it->get<bool>()) return nullptr;
  }
  return answer;
}

Json desconectar_vantorel_empresa(Invocation& inv) {
  gateway_delete(inv.state, "/kav/vantorel/empresa", inv.stop);
  return nullptr;
}

}  // namespace

void register_vantorel_commands(Dispatcher& d) {
  d.bind("login_vantorel", login_vantorel);
  d.bind("conectar_vantorel_empresa", conectar_vantorel_empresa);
  d.bind("leer_vantorel_empresa", leer_vantorel_empresa);
  d.bind("desconectar_vantorel_empresa", desconectar_vantorel_empresa);
}

}  // namespace kav
