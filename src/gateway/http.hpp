#pragma once
// A small HTTP client over libcurl: shared connection cache (keep-alive), time limits,
// user agent, redirects followed only within one origin, and cancellation
// through a std::stop_token that takes effect at once (also while still connecting).
//
// Header values marked sensitive (Authorization, Cookie, …) are never logged; curl's
// verbose output is never enabled.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::http {

class BodySource;  // gateway/multipart.hpp
class CurlTransfer;

inline constexpr const char* kUserAgent = "ostrel-desktop/0.1.0";

// How a client behaves. A zero duration means "no limit of this kind" (for
// `connect_timeout`: curl's default).
struct ClientOptions {
  std::optional<std::string> user_agent;          // none: no User-Agent header
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds read_timeout{0};      // longest silence between two reads of a response
  std::chrono::milliseconds total_timeout{0};     // whole-request limit for requests that set none
  std::chrono::seconds tcp_keepalive{0};          // idle time before keep-alive probes; 0: off
  // Redirects followed, each only within the scheme, host and port of the address that
  // answered; one elsewhere fails with TransportErrorKind::Redirect, whatever the method,
  // so another server's answer is never taken for this one's. 0: 3xx answers come back
  // as they are.
  long max_redirects = 10;
  // Largest answer body read whole; a larger one fails with TransportErrorKind::TooLarge
  // and its bytes are dropped. 0: no cap (streams, whose lines are bounded by their reader).
  std::uint64_t max_body_bytes = 0;
  std::optional<std::string> ca_file;             // trust anchors in place of the system's (test servers)
};

// The options every gateway client starts from: user agent "ostrel-desktop/0.1.0".
ClientOptions http_client_builder();

// Case-insensitive header list that keeps order and repeated names (Set-Cookie).
struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // kept out of every log and debug text
};

class Headers {
 public:
  // Replaces every header of that name.
  void set(std::string name, std::string value, bool sensitive = false);
  void add(std::string name, std::string value, bool sensitive = false);
  void remove(std::string_view name);
  // First value of the name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;
  const std::vector<Header>& items() const { return items_; }
  void clear() { items_.clear(); }

 private:
  std::vector<Header> items_;
};

// What a transport failure was, for retry decisions and error mapping.
enum class TransportErrorKind {
  Connect,    // could not connect (refused, unresolvable, TLS handshake): retryable
  Timeout,    // a time limit passed (connect, read or whole request)
  Send,       // the connection broke before an answer arrived
  Body,       // the connection broke while reading the answer's body
  Cancelled,  // the caller's stop_token asked to stop
  TooLarge,   // the answer's body passed the byte cap
  Redirect,   // a redirect to another scheme, host or port (never followed)
  Upload,     // the request's streamed body could not be read to its announced length
  Other,      // anything else (bad URL, invalid header value, too many redirects, …)
};

// A transport failure. what() is a human text without headers or secrets.
class TransportError : public std::runtime_error {
 public:
  TransportError(TransportErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  // A body that broke while it was read: the answer's status and final URL came first.
  TransportError(TransportErrorKind kind, const std::string& text, std::uint16_t status, std::string url)
      : std::runtime_error(text), kind_(kind), status_(status), url_(std::move(url)) {}
  TransportErrorKind kind() const noexcept { return kind_; }
  bool is_timeout() const noexcept { return kind_ == TransportErrorKind::Timeout; }
  bool is_connect() const noexcept { return kind_ == TransportErrorKind::Connect; }
  // The status of the answer whose body broke; 0 when none had come.
  std::uint16_t answer_status() const noexcept { return status_; }
  const std::string& answer_url() const noexcept { return url_; }

 private:
  TransportErrorKind kind_;
  std::uint16_t status_ = 0;
  std::string url_;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
  std::string url;             // absolute http(s) URL
  Headers headers;
  std::optional<std::string> body;
  // A body read piece by piece while it is sent (large uploads); takes the place of `body`.
  std::shared_ptr<BodySource> body_source;
  // Bounds the whole request, connecting to the end of the body; overrides the client's.
  std::optional<std::chrono::milliseconds> timeout;
  // Overrides the client's `max_redirects` (0: return 3xx answers as they are).
  std::optional<long> max_redirects;
  // Overrides the client's `max_body_bytes`.
  std::optional<std::uint64_t> max_body_bytes;

  Request() = default;
  Request(std::string m, std::string u) : method(std::move(m)), url(std::move(u)) {}
};

// A complete answer.
struct Response {
  std::uint16_t status = 0;
  std::string url;      // the final URL, after redirects
  Headers headers;      // of the final answer only
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // "Content-Type" when present.
  std::optional<std::string> content_type() const { return headers.get("Content-Type"); }
};

// An answer whose body is read piece by piece (event streams, downloads with a limit).
// Not thread-safe except `cancel()`. Dropping it closes the connection.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual std::uint16_t status() const = 0;
  virtual const std::string& url() const = 0;
  virtual const Headers& headers() const = 0;
  // "Content-Length" of the final answer when announced.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // Appends the next received bytes to `out`; false at the end of the body. Throws
  // TransportError (read time-out, broken connection, cancellation).
  virtual bool read_chunk(std::string& out, std::stop_token stop = {}) = 0;
  // Reads the rest of the body.
  std::string read_all(std::stop_token stop = {});
  // Makes a blocked or later read fail with TransportErrorKind::Cancelled. Any thread.
  virtual void cancel() = 0;
};

// Thread-safe; share it between tasks (it owns the connection cache).
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends and reads the whole answer. Any status is an answer; transport failures throw
  // TransportError. `stop` cancels at once, whatever the request is doing.
  Response send(const Request& request, std::stop_token stop = {}) const;
  // Sends and returns as soon as the final answer's status and headers are in.
  std::unique_ptr<ResponseStream> open(const Request& request, std::stop_token stop = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  friend class CurlTransfer;
  std::unique_ptr<CurlTransfer> start(const Request& request, std::stop_token stop) const;
  ClientOptions options_;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The standard reason phrase of a status ("OK", "Not Found"); "<unknown status code>"
// for a code without one.
std::string_view reason_phrase(std::uint16_t status);
// "200 OK".
std::string status_text(std::uint16_t status);

// True when the text may stand as a header value (visible ASCII, blanks, tabs and
// bytes >= 0x80; no CR, LF, NUL or other control characters).
bool is_valid_header_value(std::string_view value);
// Visible ASCII and tabs only (what a header may be read "as text").
bool is_visible_ascii(std::string_view value);

// Parses untrusted URL text on a fresh curl URL handle. The result is the normalised URL,
// or nullopt with `error` set to the parser's text.
std::optional<std::string> parse_absolute_url(const std::string& text, std::string* error = nullptr);

// Parts of an absolute URL; nullopt when it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // only when written in the URL
  std::string path;
  std::string query;  // without "?"
};
std::optional<UrlParts> split_url(const std::string& url);

// Percent-encodes `text` so that it stays exactly one path segment (every byte but
// ALPHA, DIGIT, "-", ".", "_", "~" is encoded).
std::string encode_path_segment(std::string_view text);
// Percent-encodes a query component value (same set as a segment).
std::string encode_query_value(std::string_view text);

}  // namespace kav::http
