/*
 * Carries the application's calls to the gateway: it sends requests, repeats those that may be
 * repeated, turns failures into CommandError and decodes the answers. The JSON helpers go through
 * exchange, send_mapped and send_with_retry, then check the status before the body is parsed; raw
 * fetches open a stream instead and pass its pieces to a sink. On a refused request exchange can
 * renew the stored API key once and send again. Attempts and waits are kept within the time left
 * to the running command. Both clients in GatewayClient must be set, as init_gateway_http_clients
 * does, before anything is sent.
 */
#include "gateway/requests.hpp"
#include "base/utf8.hpp"
#include "base/text.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/credentials.hpp"
#include "core/command_deadline.hpp"
#include "base/json_errors.hpp"
#include "base/json_limits.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"

namespace kav {

namespace {

auto gw_log() { return logger("ostrel_desktop_lib::gateway"); }

// The retry waits sleep on this clock, so a clock supplied in the services controls them. The
// fallback is static because a reference to it is returned.
Clock& clock_of(const AppState& state) {
  static SystemClock fallback;
  if (state.services && state.services->clock) return *state.services->clock;
  return fallback;
}

bool is_2xx(std::uint16_t s) { return s >= 200 && s <= 299; }

// Length of the UTF-8 sequence starting at s[i] when it is valid, else 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // The lead byte sets the length and the smallest code point that needs it; the final check uses
  // that minimum to refuse overlong forms. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, and
  // is valid, while C0 80 gives 0, below 0x80, and is refused.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  std::uint32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The first `limit` characters (code points) of a valid UTF-8 text; `cut` tells whether
// anything was left out.
std::string_view first_chars(std::string_view s, std::size_t limit, bool* cut) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < limit) {
    std::size_t n = utf8_sequence(s, i);
    // An invalid byte counts as one character, so the loop always moves forward.
    i += n == 0 ? 1 : n;
    ++count;
  }
  if (cut) *cut = i < s.size();
  return s.substr(0, i);
}

// Finds the parameter in a lower-cased copy but cuts the value from the original, which works
// because lower-casing byte by byte keeps positions. `text/html; Charset="ISO-8859-1"; x=1` gives
// ISO-8859-1. An empty value counts as no charset.
std::optional<std::string> charset_of(const std::string& content_type) {
  std::string lower;
  lower.reserve(content_type.size());
  for (unsigned char c : content_type) lower.push_back(static_cast<char>(std::tolower(c)));
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return std::nullopt;
  std::string value = content_type.substr(pos + 8);
  auto end = value.find(';');
  if (end != std::string::npos) value.resize(end);
  std::string_view v = trim_ascii(value);
  // The length test keeps a lone quote from being taken as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// JSON reader complaints without the library's "[json.exception.…] " prefix.
// Visible ASCII "Content-Type", as far as the diagnostics are concerned.
std::optional<std::string> visible_content_type(const http::Response& r) {
  auto ct = r.content_type();
  if (!ct || !http::is_visible_ascii(*ct)) return std::nullopt;
  return ct;
}

// Names the address in error messages by scheme, host, written port and path; the query of a
// parsed URL is left out.
std::string where_of(const std::string& url) {
  auto parts = http::split_url(url);
  if (!parts) return url;
  std::string out = parts->scheme + "://" + parts->host;
  if (parts->port) out += fmt::format(":{}", *parts->port);
  out += parts->path;
  return out;
}

http::Request with_json_body(http::Request req, const std::optional<Json>& body) {
  if (body) {
    req.headers.set("Content-Type", "application/json");
    req.body = body->dump();
  }
  return req;
}

http::Response send_mapped(const AppState& state, const GatewayRequest& req, bool retry_timeouts,
                           std::stop_token stop) {
  try {
    return send_with_retry(state, *req.client, req.request, retry_timeouts, stop);
  } catch (const http::TransportError& e) {
    // The answer came and its body broke while it was read.
    if (e.kind() == http::TransportErrorKind::Body && e.answer_status() != 0) {
      throw CommandError::gateway_response(
          e.answer_status(),
          fmt::format("no se pudo leer la respuesta de {}: {}", where_of(e.answer_url()), e.what()));
    }
    throw map_transport_error(state, e);
  }
}

// Build, send with retries, and (when asked) renew the API key once after a refused
// gateway request and send again.
http::Request with_json_source(http::Request req, const std::shared_ptr<http::BodySource>& source) {
  if (source) {
    req.headers.set("Content-Type", "application/json");
    req.body_source = source;
  }
  return req;
}

http::Response exchange(const AppState& state, std::string_view method, std::string_view path,
                        const std::optional<Json>& body, bool retry_timeouts, bool refresh, std::stop_token stop,
                        const std::shared_ptr<http::BodySource>& source = nullptr) {
  auto req = build_gateway_request(state, method, path);
  req.request = with_json_source(with_json_body(std::move(req.request), body), source);
  auto response = send_mapped(state, req, retry_timeouts, stop);
  // A 403 is treated like a 401 here, and only on paths that is_gateway_path accepts. The request
  // is built afresh after the key was stored, and whatever the second answer is, it is returned
  // without another renewal.
  if (refresh && (response.status == 401 || response.status == 403) && is_gateway_path(path, method)) {
    if (refresh_api_server_key(state, stop)) {
      auto again = build_gateway_request(state, method, path);
      again.request = with_json_source(with_json_body(std::move(again.request), body), source);
      response = send_mapped(state, again, retry_timeouts, stop);
    }
  }
  return response;
}

// `unauthorized_kind` decides whether a 401 becomes the dedicated unauthorized error or, like
// other statuses, carries the text of the body.
[[noreturn]] void throw_status(const http::Response& r, bool unauthorized_kind) {
  if (r.status == 401 && unauthorized_kind) throw CommandError::unauthorized();
  throw CommandError::gateway_response(r.status, decode_body_text(r));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Clients

// Every client that talks with the agent follows a redirect only within the same scheme,
// host and port: another server's answer is never taken for the agent's.
http::ClientOptions api_client_options() {
  auto o = http::http_client_builder();
  o.connect_timeout = std::chrono::seconds(10);
  o.tcp_keepalive = std::chrono::seconds(30);
  // Answers are JSON records and listings; the largest (a long conversation) stays well
  // under this. Media and downloads go through the stream client with their own limits.
  o.max_body_bytes = kMaxApiAnswerBytes;
  return o;
}

// Sets no total limit and no body cap, since a stream may run for long; what ends a stalled one is
// 90 seconds without data.
http::ClientOptions stream_client_options() {
  auto o = http::http_client_builder();
  o.connect_timeout = std::chrono::seconds(20);
  o.read_timeout = std::chrono::seconds(90);
  o.tcp_keepalive = std::chrono::seconds(30);
  return o;
}

// The override can only shorten the standard limit: it must be a whole number of milliseconds from
// 100 to 90000. "5000" gives 5 seconds, while "5s" (text left over), "99" (too small) and a
// missing value give the standard.
std::chrono::milliseconds stream_silence_limit(const char* value) {
  const auto standard = stream_client_options().read_timeout;
  if (value == nullptr) return standard;
  long long ms = 0;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 100 || ms > standard.count()) return standard;
  return std::chrono::milliseconds(ms);
}

void init_gateway_http_clients(GatewayClient& gateway) {
  gateway.api_client = std::make_shared<http::Client>(api_client_options());
  auto stream = stream_client_options();
  // The environment variable is read on this call, so changing it later does not affect a client
  // already made.
  stream.read_timeout = stream_silence_limit(std::getenv(kStreamSilenceVariable));
  gateway.stream_client = std::make_shared<http::Client>(stream);
}

// The client is made on first use and then shared; initialisation of a function-local static is
// thread-safe.
std::shared_ptr<http::Client> shared_http_client() {
  static const std::shared_ptr<http::Client> client = [] {
    http::ClientOptions o;  // no user agent
    o.total_timeout = std::chrono::seconds(7);
    o.max_body_bytes = 4u << 20;  // health answers are a few hundred bytes
    return std::make_shared<http::Client>(o);
  }();
  return client;
}

// ---------------------------------------------------------------------------------
// Sending

namespace {

// The command's time left before an attempt; a time-out once none is left.
std::optional<std::chrono::milliseconds> time_left_for_attempt() {
  auto left = command_time_left();
  if (left && left->count() == 0) {
    gw_log()->warn("gateway request not sent: the command's time limit has passed");
    throw http::TransportError(http::TransportErrorKind::Timeout,
                               "operation timed out: the command's time limit has passed");
  }
  return left;
}

// Makes at most three attempts, waiting 300 ms after the first and 900 ms after the second.
// Connection failures are always repeatable, because the request was never delivered; time-outs
// are only when the caller allows it, since the server may already have acted on the request.
template <typename Attempt>
auto with_retries(const AppState& state, bool retry_timeouts, std::stop_token stop, Attempt&& attempt)
    -> decltype(attempt()) {
  for (int n = 1;; ++n) {
    try {
      return attempt();
    } catch (const http::TransportError& e) {
      bool retryable = e.is_connect() || (e.is_timeout() && retry_timeouts);
      if (!retryable || n == 3) throw;
      auto wait = std::chrono::milliseconds(n == 1 ? 300 : 900);
      // Waiting makes sense only if time remains afterwards. With 800 ms left after the second
      // failure, the 900 ms wait would use it all, so the original error is thrown at once.
      if (auto left = command_time_left(); left && *left <= wait) {
        gw_log()->warn("gateway request failed and the command's time limit leaves no room to retry: {}", e.what());
        throw;
      }
      gw_log()->warn("gateway request failed, retrying in {}ms: {}", wait.count(), e.what());
      // A false result means that the wait was interrupted, which is reported as a cancellation
      // and not as the failure that led to the retry.
      if (!clock_of(state).sleep_for(wait, stop)) {
        throw http::TransportError(http::TransportErrorKind::Cancelled, "request cancelled");
      }
    }
  }
}

}  // namespace

http::Response send_with_retry(const AppState& state, const http::Client& client, const http::Request& request,
                               bool retry_timeouts, std::stop_token stop) {
  return with_retries(state, retry_timeouts, stop, [&] {
    auto left = time_left_for_attempt();
    // The tighter limit wins. With a request limit of 30 s and 12 s left, the attempt gets 12 s;
    // with 40 s left the request goes out unchanged. The time left is read again on each attempt
    // because earlier ones have used some of it.
    if (left && (!request.timeout || *left < *request.timeout)) {
      // The last attempt gets only what the command has left.
      http::Request capped = request;
      capped.timeout = std::max(*left, std::chrono::milliseconds(1));
      return client.send(capped, stop);
    }
    return client.send(request, stop);
  });
}

std::unique_ptr<http::ResponseStream> open_with_retry(const AppState& state, const http::Client& client,
                                                      const http::Request& request, bool retry_timeouts,
                                                      std::stop_token stop) {
  // Inside a command the whole transfer, body included, ends by the command's limit: a
  // silent agent or one that sends a byte a second cannot hold the command past it.
  return with_retries(state, retry_timeouts, stop, [&] {
    auto left = time_left_for_attempt();
    if (left && (!request.timeout || *left < *request.timeout)) {
      // The cap is set on a copy, as the caller's request is const and is needed unchanged for the
      // next attempt. A streamed body is held by shared pointer, so the copy refers to the same
      // source.
      http::Request capped = request;
      capped.timeout = std::max(*left, std::chrono::milliseconds(1));
      return client.open(capped, stop);
    }
    return client.open(request, stop);
  });
}

// A configured limit under one second is raised to 1000 ms.
std::uint64_t request_limit_ms(const AppState& state) {
  return std::max<std::uint64_t>(gateway_settings_snapshot(state.gateway).gateway.timeout_ms, 1000);
}

CommandError map_transport_error(const AppState& state, const http::TransportError& error) {
  return map_transport_error(error, request_limit_ms(state));
}

CommandError map_transport_error(const http::TransportError& error, std::uint64_t limit_ms) {
  switch (error.kind()) {
    // The limit the user set, whatever cut this attempt short (its own limit, or what the
    // command had left).
    case http::TransportErrorKind::Timeout: return CommandError::timeout(limit_ms);
    case http::TransportErrorKind::Connect:
    case http::TransportErrorKind::Send: return CommandError::gateway_unreachable(error.what());
    // Covers cancellation, an oversized body, a refused redirect and a failed upload, among
    // others; they become internal errors with the transport's own text.
    default: return CommandError::internal(error.what());
  }
}

// ---------------------------------------------------------------------------------
// Bodies

std::string decode_body_text(const http::Response& response) {
  auto ct = response.content_type();
  std::optional<std::string> charset = ct ? charset_of(*ct) : std::nullopt;
  if (charset) {
    std::string lower;
    for (unsigned char c : *charset) lower.push_back(static_cast<char>(std::tolower(c)));
    if (lower != "utf-8" && lower != "utf8") {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* conv = ucnv_open(charset->c_str(), &status);
      if (U_SUCCESS(status) && conv != nullptr) {
        // ISO-8859-1 etc. -> UTF-16 -> UTF-8; unmappable bytes become U+FFFD.
        std::u16string wide(response.body.size() * 2 + 16, u'\0');
        status = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), response.body.data(),
                                  static_cast<int32_t>(response.body.size()), &status);
        ucnv_close(conv);
        if (U_SUCCESS(status)) {
          wide.resize(static_cast<std::size_t>(n));
          UErrorCode st2 = U_ZERO_ERROR;
          UConverter* utf8 = ucnv_open("UTF-8", &st2);
          if (U_SUCCESS(st2) && utf8 != nullptr) {
            // A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair takes 4 bytes for
            // its two units, so three times the length is enough.
            std::string out(wide.size() * 3 + 16, '\0');
            int32_t m = ucnv_fromUChars(utf8, out.data(), static_cast<int32_t>(out.size()), wide.data(),
                                        static_cast<int32_t>(wide.size()), &st2);
            ucnv_close(utf8);
            if (U_SUCCESS(st2)) {
              out.resize(static_cast<std::size_t>(m));
              return out;
            }
          }
        }
      }
    }
  }
  return utf8::make_valid(response.body);
}

// Parses the body and runs `check` in the same try block, so a value of the wrong shape is
// reported just like broken JSON, with the address, status, content type, cause and an excerpt.
// `check` signals a refusal by throwing an exception derived from std::exception.
Json read_json_body(const http::Response& response, const std::function<void(const Json&)>& check) {
  std::string content_type = visible_content_type(response).value_or("(sin Content-Type)");
  std::string where = where_of(response.url);
  std::string text = decode_body_text(response);
  std::string detail;
  try {
    Json value = parse_json_bounded(text);
    if (check) check(value);
    return value;
  } catch (const std::exception& e) {
    detail = json_error_text(e);
  }
  std::string_view trimmed = trim_ascii(text);
  std::string_view left = text;
  while (!left.empty() && is_ascii_space(left.front())) left.remove_prefix(1);
  // A body that starts with '<' after blanks counts as HTML even when the header says otherwise;
  // this only adds a hint to the message.
  bool html = content_type.find("html") != std::string::npos || (!left.empty() && left.front() == '<');
  bool cut = false;
  // Counts code points instead of bytes, so the cut at 180 cannot split a character of several
  // bytes. The ellipsis appears only when something was left out.
  std::string excerpt(first_chars(trimmed, 180, &cut));
  if (cut) excerpt += "\u2026";
  std::string hint =
      html ? " \u2014 el servidor devolvi\u00f3 una p\u00e1gina HTML, no JSON: casi siempre significa que la "
             "petici\u00f3n fue al host equivocado y acab\u00f3 en una pantalla de login"
           : "";
  throw CommandError::gateway_response(
      response.status, fmt::format("{} respondi\u00f3 {} con {} que no es JSON v\u00e1lido{}. Detalle: {}. Cuerpo: {}",
                                   where, http::status_text(response.status), content_type, hint, detail, excerpt));
}

Json read_json_body(const http::Response& response) { return read_json_body(response, nullptr); }

// ---------------------------------------------------------------------------------
// Helpers

Json gateway_get_json(const AppState& state, std::string_view path, std::stop_token stop) {
  // Reading can be repeated without side effects, so time-outs are retried, and a refused key may
  // be renewed.
  auto r = exchange(state, "GET", path, std::nullopt, true, true, stop);
  if (!is_2xx(r.status)) throw_status(r, true);
  return read_json_body(r);
}

Json gateway_send_json(const AppState& state, std::string_view path, const Json& body, std::stop_token stop) {
  // Time-outs are not retried: the POST may have been carried out although its answer never came,
  // and sending it again could do the work twice.
  auto r = exchange(state, "POST", path, body, false, true, stop);
  if (!is_2xx(r.status)) throw_status(r, true);
  return read_json_body(r);
}

Json gateway_send_json_source(const AppState& state, std::string_view path, std::shared_ptr<http::BodySource> body,
                              std::stop_token stop) {
  // Follows the same rules as gateway_send_json, but the JSON comes from `body` piece by piece. If
  // exchange sends again after a key renewal, the second request uses the same source object, so
  // it has to be rewindable.
  auto r = exchange(state, "POST", path, std::nullopt, false, true, stop, body);
  if (!is_2xx(r.status)) throw_status(r, true);
  return read_json_body(r);
}

// For calls whose answer body is not needed. A 401 keeps the server's own text here, and a 2xx
// answer marked as HTML is an error, since a login page would otherwise pass for success. An
// answer without a Content-Type is accepted.
void gateway_post_action(const AppState& state, std::string_view path, const Json& body, std::stop_token stop) {
  auto r = exchange(state, "POST", path, body, false, true, stop);
  if (!is_2xx(r.status)) throw_status(r, false);
  auto ct = visible_content_type(r);
  if (ct && ct->find("html") != std::string::npos) {
    throw CommandError::gateway_response(
        r.status, fmt::format("{} respondi\u00f3 {} con HTML en vez de una respuesta de API \u2014 casi siempre es una "
                              "redirecci\u00f3n a la pantalla de login, no un \u00e9xito",
                              path, http::status_text(r.status)));
  }
}

void gateway_delete(const AppState& state, std::string_view path, std::stop_token stop) {
  // Time-outs are retried, but the key is not renewed, so a 401 goes straight to the caller as
  // unauthorized.
  auto r = exchange(state, "DELETE", path, std::nullopt, true, false, stop);
  if (!is_2xx(r.status)) throw_status(r, true);
}

Json gateway_get_typed_value(const AppState& state, std::string_view path,
                             const std::function<void(const Json&)>& check, std::stop_token stop) {
  auto r = exchange(state, "GET", path, std::nullopt, true, true, stop);
  if (!is_2xx(r.status)) throw_status(r, true);
  return read_json_body(r, check);
}

// Checks the status and announced length, calls `accepted` once, then gives the pieces to `sink`
// in order. Only opening the stream is retried: once bytes have reached the sink, starting over
// would deliver them twice. If a later read fails, the sink has already received the earlier
// pieces, so the caller must be able to discard them.
std::optional<std::string> gateway_fetch_into(const AppState& state, std::string_view path,
                                              std::optional<std::uint64_t> limit,
                                              const std::function<void()>& accepted,
                                              const std::function<void(std::string_view)>& sink,
                                              std::stop_token stop) {
  auto req = prepare_gateway_request(state, state.gateway.stream_client, "GET", path, std::nullopt);
  std::unique_ptr<http::ResponseStream> answer;
  try {
    answer = open_with_retry(state, *req.client, req.request, true, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
  auto status = answer->status();
  if (status == 401) throw CommandError::unauthorized();
  if (!is_2xx(status)) {
    // Callers that set a limit get a fixed text, and the error body is not read at all.
    if (limit) throw CommandError::gateway_response(status, "html_resource_unavailable");
    http::Response r;
    r.status = status;
    r.headers = answer->headers();
    try {
      r.body = answer->read_all(stop);
    } catch (const http::TransportError&) {
      r.body.clear();  // an unreadable body gives an empty message
    }
    throw CommandError::gateway_response(status, decode_body_text(r));
  }
  std::optional<std::string> content_type;
  if (auto ct = answer->headers().get("Content-Type"); ct && http::is_visible_ascii(*ct)) content_type = *ct;
  if (limit) {
    // Refuses early when the announced length is already too large; the count in the loop covers
    // answers that announce none.
    if (auto len = answer->content_length(); len && *len > *limit) {
      throw CommandError::internal("html_resource_limit");
    }
  }
  if (accepted) accepted();
  try {
    std::uint64_t received = 0;
    std::string chunk;
    while (true) {
      chunk.clear();
      if (!answer->read_chunk(chunk, stop)) break;
      received += chunk.size();
      // Tested before the sink is called, so the sink never gets more than `limit` bytes in total.
      // With a limit of 1000 and pieces of 600 and 500 bytes, it sees only the first.
      if (limit && received > *limit) throw CommandError::internal("html_resource_limit");
      sink(chunk);
    }
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
  return content_type;
}

// Collects the pieces in memory. A failure throws before `out` is returned, so a partial body
// never reaches the caller.
FetchedBytes gateway_fetch_bytes(const AppState& state, std::string_view path, std::optional<std::uint64_t> limit,
                                 std::stop_token stop) {
  FetchedBytes out;
  out.content_type = gateway_fetch_into(
      state, path, limit, nullptr,
      [&](std::string_view piece) {
        out.bytes.append(piece);
      },
      stop);
  return out;
}

// ---------------------------------------------------------------------------------
// API-key refresh and the legacy flag

bool refresh_api_server_key(const AppState& state, std::stop_token stop) {
  auto base = current_dashboard_base_url(state.gateway);
  if (!base) return false;
  std::optional<std::string> cookie;
  try {
    cookie = read_keyring_entry(state, kSessionCookieEntry);
  } catch (const CommandError&) {
    return false;
  }
  if (!cookie || cookie->empty()) return false;

  // Trailing slashes are removed so that joining the path does not produce a double slash.
  std::string_view b = *base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  http::Request req("POST", std::string(b) + "/api/env/reveal");
  req.timeout = std::chrono::seconds(10);
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Accept", "application/json");
  req.headers.set("Cookie", *cookie, /*sensitive=*/true);
  req.body = Json{{"key", "API_SERVER_KEY"}}.dump();

  http::Response r;
  try {
    // Sent directly through the client, without with_retries or exchange: one attempt of at most
    // 10 seconds, and a refusal here cannot start another renewal.
    r = state.gateway.api_client->send(req, stop);
  } catch (const http::TransportError& e) {
    gw_log()->warn("api_server_key refresh request failed: {}", e.what());
    return false;
  }
  if (!is_2xx(r.status)) {
    gw_log()->warn("api_server_key refresh failed with status {}", http::status_text(r.status));
    return false;
  }
  Json value;
  try {
    value = parse_json_bounded(decode_body_text(r));
  } catch (const std::exception& e) {
    // Uses the variant of the error text that leaves out the input, because this body may contain
    // the key and the message goes to the log.
    gw_log()->warn("api_server_key refresh response wasn't valid JSON: {}", json_error_text_without_input(e));
    return false;
  }
  if (value.is_object()) {
    auto it = value.find("value");
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      try {
        write_keyring_entry(state, kApiKeyEntry, it->get<std::string>());
        return true;
      } catch (const CommandError&) {
        return false;
      }
    }
  }
  gw_log()->warn("api_server_key refresh returned no usable value");
  return false;
}

namespace {
// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // from_chars accepts no plus sign, so one is removed here. Leftover characters and values above
  // 4294967295 give nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

// True for versions below 0.22: "v0.21.3" gives true, "0.22.0" and "1.4" give false. Only the
// leading digits of the minor part count, so "0.21rc1" is read as 21. Text without a dot or
// without a readable number gives nullopt.
std::optional<bool> legacy_flag_from_version(std::string_view version) {
  auto v = trim_ascii(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parse_u32(v.substr(0, dot));
  if (!major) return std::nullopt;
  auto rest = v.substr(dot + 1);
  auto next = rest.find('.');
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  auto minor = parse_u32(rest.substr(0, digits));
  if (!minor) return std::nullopt;
  return *major == 0 && *minor < 22;
}

// Returns whether the gateway counts as legacy. When no base address, health answer or readable
// version is available, it returns true without storing anything, so a later call asks again.
bool gateway_health_version(const AppState& state, std::stop_token stop) {
  auto base = current_gateway_base_url(state.gateway);
  if (!base) return true;
  {
    // The shared lock ends with this block and is not held during the request. Two callers may
    // therefore both ask, and each then stores its own result.
    std::shared_lock l(state.gateway.legacy_gateways->mu);
    auto it = state.gateway.legacy_gateways->value.find(*base);
    if (it != state.gateway.legacy_gateways->value.end()) return it->second;
  }
  Json health;
  try {
    health = gateway_get_json(state, "/v1/health", stop);
  } catch (const CommandError&) {
    return true;
  }
  if (!health.is_object()) return true;
  auto it = health.find("version");
  if (it == health.end() || !it->is_string()) return true;
  auto flag = legacy_flag_from_version(it->get_ref<const std::string&>());
  if (!flag) return true;
  {
    std::unique_lock l(state.gateway.legacy_gateways->mu);
    state.gateway.legacy_gateways->value[*base] = *flag;
  }
  return *flag;
}

void reset_active_connection_flag(const AppState& state) {
  auto base = current_gateway_base_url(state.gateway);
  if (!base) return;
  std::unique_lock l(state.gateway.legacy_gateways->mu);
  // Stores false instead of erasing the entry, so the next gateway_health_version call for this
  // address returns false without asking the server.
  state.gateway.legacy_gateways->value[*base] = false;
}

}  // namespace kav
