/*
 * Sends HTTP requests through libcurl and hands the answers back, either as a stream or whole,
 * along with header, URL and status helpers. A request enters through Client::open or
 * Client::send, and Client::start makes one CurlTransfer per hop, each borrowing a (multi, easy)
 * handle pair from the client's shared pool. The thread that reads the answer drives the transfer:
 * curl's callbacks run inside that loop and fill the headers and a buffer, which read_chunk
 * empties. Headers must be in before status, headers or body are used, which start ensures by
 * waiting for them before it returns. Failures surface as TransportError, with a kind that says
 * how far the request got.
 */
#include "gateway/http.hpp"
#include "gateway/multipart.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/form_encoding.hpp"
#include "base/text.hpp"

namespace kav::http {

namespace {

void global_init() {
  // call_once makes concurrent first users wait until curl's process-wide setup has finished, so
  // this can be called ahead of each entry into curl at little cost.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result points into the caller's text, so that text must outlive it. Input made only of
// blanks gives an empty view.
std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(static_cast<char>(c))) return true;
  // strchr also matches the terminating NUL of its list, so a zero byte would count as a token
  // character without the last test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Options, headers, small helpers

ClientOptions http_client_builder() {
  ClientOptions o;
  o.user_agent = kUserAgent;
  return o;
}

// Replaces every field of that name, whatever its letter case, and puts the new one at the end.
// The name is taken by value, so it stays valid while remove erases the entries it may have been
// copied from.
void Headers::set(std::string name, std::string value, bool sensitive) {
  remove(name);
  items_.push_back({std::move(name), std::move(value), sensitive});
}

void Headers::add(std::string name, std::string value, bool sensitive) {
  items_.push_back({std::move(name), std::move(value), sensitive});
}

void Headers::remove(std::string_view name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const Header& h) { return ascii_iequals(h.name, name); }),
               items_.end());
}

// With repeated fields the first one added wins; get_all returns them all in the order they were
// added.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& h : items_) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : items_) {
    if (ascii_iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

// Tab is the one control character let through. Refusing CR and LF keeps a value on its own header
// line, and bytes from 0x80 up pass, so UTF-8 text is accepted.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Stricter than is_valid_header_value: bytes from 0x80 up are refused as well.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// A code missing from the table still gives usable text, for instance 404 gives "404 Not Found"
// and 599 gives "599 <unknown status code>".
std::string status_text(std::uint16_t status) { return fmt::format("{} {}", status, reason_phrase(status)); }

namespace {

// Owns one curl URL handle for the length of a scope. The handle is null when curl has no memory,
// so users test h first. A copy would clean up the same handle twice, so it is used as a plain
// local. get copies the part out and frees curl's string, and gives nullopt for a part the URL
// does not have.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

// Returns the URL as curl writes it back, with spaces encoded, or nullopt with the reason in error
// when the caller passed one. No default scheme is assumed, so text without a scheme is refused;
// error is left untouched on success.
std::optional<std::string> parse_absolute_url(const std::string& text, std::string* error) {
  global_init();
  // A fresh handle per text: a reused handle would resolve the text against the old URL.
  UrlHandle u;
  if (u.h == nullptr) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  // c_str() ends at the first NUL, so without this test curl would judge only the part in front of
  // it and the rest would go unnoticed.
  if (text.find('\0') != std::string::npos) {
    if (error) *error = "Malformed input to a URL function";
    return std::nullopt;
  }
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    if (error) *error = curl_url_strerror(rc);
    return std::nullopt;
  }
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    if (error) *error = "Unsupported URL scheme";
    return std::nullopt;
  }
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) {
    if (error) *error = "No host part in the URL";
    return std::nullopt;
  }
  auto full = u.get(CURLUPART_URL);
  if (!full) {
    if (error) *error = "Malformed input to a URL function";
    return std::nullopt;
  }
  return full;
}

std::optional<UrlParts> split_url(const std::string& url) {
  global_init();
  UrlHandle u;
  if (u.h == nullptr) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts p;
  p.scheme = u.get(CURLUPART_SCHEME).value_or("");
  p.host = u.get(CURLUPART_HOST).value_or("");
  if (auto port = u.get(CURLUPART_PORT)) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(port->data(), port->data() + port->size(), v);
    if (ec == std::errc{} && v <= 65535) p.port = static_cast<std::uint16_t>(v);
  }
  p.path = u.get(CURLUPART_PATH).value_or("/");
  p.query = u.get(CURLUPART_QUERY).value_or("");
  return p;
}


std::string encode_path_segment(std::string_view text) { return percent_encode(text); }
std::string encode_query_value(std::string_view text) { return percent_encode(text); }

// read_chunk appends to out and returns false only at a clean end. A broken transfer throws
// instead, so a cut-off body is not returned as if it were complete.
std::string ResponseStream::read_all(std::stop_token stop) {
  std::string out;
  while (read_chunk(out, stop)) {
  }
  return out;
}

// ---------------------------------------------------------------------------------
// The client

struct Client::Shared {
  // Lets the easy handles of one client share looked-up addresses and TLS sessions. Transfers may
  // run on different threads, so curl calls back to lock, with one mutex for each kind of data.
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  // Idle (multi, easy) pairs. A multi handle owns its connection cache, so reusing the
  // pair reuses its kept-alive connections.
  std::mutex pool_mu;
  std::vector<std::pair<CURLM*, CURL*>> idle;

  // The access kind is ignored, so readers take the mutex exclusively too; that is stricter than
  // curl asks for, and it lets unlock_cb work without knowing how the lock was taken.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->share_locks[data].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->share_locks[data].unlock();
  }

  Shared() {
    share = curl_share_init();
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock_cb);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock_cb);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  // Runs once no client or transfer holds this object, so the pairs still owned are the idle ones.
  // The easy handles go before the share, because curl refuses to free a share that a handle is
  // still attached to.
  ~Shared() {
    for (auto& [m, e] : idle) {
      curl_easy_cleanup(e);
      curl_multi_cleanup(m);
    }
    if (share != nullptr) curl_share_cleanup(share);
  }

  // Takes the pair returned last, whose connections are the likeliest to be still open. The lock
  // covers only the pool, not the creation of new handles. Either half of a new pair may be null,
  // which the CurlTransfer constructor checks.
  std::pair<CURLM*, CURL*> acquire() {
    {
      std::lock_guard l(pool_mu);
      if (!idle.empty()) {
        auto p = idle.back();
        idle.pop_back();
        return p;
      }
    }
    return {curl_multi_init(), curl_easy_init()};
  }
  // The easy handle must already be out of its multi handle. The reset drops the options that
  // point into the finished transfer (callbacks, body, header list) before another transfer can
  // take the pair, while live connections survive. At most 16 pairs stay idle; one beyond that is
  // freed.
  void release(CURLM* m, CURL* e) {
    curl_easy_reset(e);
    std::lock_guard l(pool_mu);
    if (idle.size() < 16) {
      idle.emplace_back(m, e);
      return;
    }
    curl_easy_cleanup(e);
    curl_multi_cleanup(m);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // curl's global setup has to come before Shared, whose constructor already creates a curl share
  // handle.
  global_init();
  shared_ = std::make_shared<Shared>();
}

// Defined here, where Shared is a complete type. A stream still open keeps its own reference to
// Shared, so it can outlive the client that made it.
Client::~Client() = default;

namespace {

// The server an address names, for failure texts: its host and port, at most 64 bytes
// of them (the address may come from the agent).
std::string server_of(const std::string& url) {
  auto parts = split_url(url);
  if (!parts || parts->host.empty()) return "the server";
  std::string out = parts->host;
  if (parts->port) out += fmt::format(":{}", *parts->port);
  return echoed(out);
}

// Failure texts of our own: the library's wording ("Could not resolve host: …",
// "transfer closed with … bytes remaining") is not for the page.
std::string failure_text(CURLcode code, const std::string& url) {
  const std::string server = server_of(url);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "operation timed out";
    case CURLE_COULDNT_RESOLVE_HOST: return fmt::format("could not find the address of {}", server);
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not find the address of the proxy";
    case CURLE_COULDNT_CONNECT: return fmt::format("could not connect to {}", server);
    case CURLE_SSL_CONNECT_ERROR: return fmt::format("could not set up a secure connection with {}", server);
    case CURLE_PEER_FAILED_VERIFICATION:
      return fmt::format("could not connect to {}: its certificate could not be verified", server);
    case CURLE_SEND_ERROR: return fmt::format("the connection with {} broke while the request was sent", server);
    case CURLE_RECV_ERROR: return fmt::format("the connection with {} broke while its answer was read", server);
    case CURLE_GOT_NOTHING: return fmt::format("{} closed the connection without answering", server);
    case CURLE_PARTIAL_FILE: return fmt::format("{} closed the connection before the whole answer arrived", server);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return fmt::format("{} sent an answer that is not valid HTTP", server);
    case CURLE_ABORTED_BY_CALLBACK: return "request cancelled";
    case CURLE_OUT_OF_MEMORY: return "out of memory";
    // Codes without a wording of their own keep their number in the text, so the cause can still
    // be told apart.
    default: return fmt::format("the request to {} failed (transfer error {})", server, static_cast<int>(code));
  }
}

}  // namespace

// One transfer on a (multi, easy) pair, driven by the reading thread.
class CurlTransfer final : public ResponseStream {
 public:
  // Sets the transfer up without sending anything; traffic starts with the first
  // curl_multi_perform in drive. The read timeout counts from the end of this setup until the
  // first bytes arrive.
  CurlTransfer(std::shared_ptr<Client::Shared> shared, const ClientOptions& options, const Request& request)
      : shared_(std::move(shared)), read_timeout_(options.read_timeout) {
    auto [m, e] = shared_->acquire();
    multi_ = m;
    easy_ = e;
    // A refused request (bad header, bad method) throws from here, and no destructor runs
    // for a half-built object: hand the pair back, or each refusal loses a pair and its sockets.
    try {
      if (multi_ == nullptr || easy_ == nullptr) throw TransportError(TransportErrorKind::Other, "out of memory");
      configure(options, request);
      if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
        throw TransportError(TransportErrorKind::Other, "could not start the request");
      }
    } catch (...) {
      dispose();
      throw;
    }
    // Set only after curl has accepted the handle, so dispose does not try to remove a handle that
    // was never added.
    added_ = true;
    last_activity_ = std::chrono::steady_clock::now();
  }

  ~CurlTransfer() override { dispose(); }

  // The easy handle leaves the multi handle first, because until then the transfer may still use
  // the header list freed next. Only a complete pair goes back to the pool; half of one is freed.
  // Clearing the members makes a second call do nothing.
  void dispose() noexcept {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
    if (multi_ != nullptr && easy_ != nullptr) {
      shared_->release(multi_, easy_);
    } else {
      if (easy_ != nullptr) curl_easy_cleanup(easy_);
      if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }
    added_ = false;
    header_list_ = nullptr;
    multi_ = nullptr;
    easy_ = nullptr;
  }

  std::uint16_t status() const override { return status_; }
  const std::string& url() const override { return url_; }
  const Headers& headers() const override { return headers_; }
  // The length the server announced, not the bytes received. The whole value must be one number
  // that fits 64 bits: "120" gives 120, while "12, 12", "-1" or an overflowing number gives
  // nullopt.
  std::optional<std::uint64_t> content_length() const override {
    auto v = headers_.get("Content-Length");
    if (!v) return std::nullopt;
    auto t = trim_view(*v);
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc{} || ptr != t.data() + t.size()) return std::nullopt;
    return n;
  }

  // May run on another thread than the reader. The flag is stored before the wakeup, so the reader
  // finds it set when its poll returns, and a wakeup sent before the poll starts makes that next
  // poll return at once. The flag is not cleared again: a later drive throws too.
  void cancel() override {
    cancelled_.store(true);
    curl_multi_wakeup(multi_);
  }

  // The address a 3xx answer sends to, as curl reads it (the first "Location" field,
  // resolved against the answering URL); nullopt for any other answer.
  std::optional<std::string> redirect_target() const {
    if (status_ < 300 || status_ > 399) return std::nullopt;
    char* target = nullptr;
    // The string belongs to the easy handle, so it is copied before the handle is reset and
    // reused.
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) return std::nullopt;
    return std::string(target);
  }

  // Drives the transfer until the final answer's headers are in.
  void wait_for_headers(std::stop_token stop) {
    drive([this] { return headers_done_; }, stop);
    // Errors are looked at here only while the headers are missing. If the headers arrived and the
    // transfer then failed in the same round, the failure is left for read_chunk, which first
    // hands out the bytes already received.
    if (!headers_done_) fail_if_error();
    // A transfer that ended without an error and has recorded a status counts as answered, even if
    // no final header block set the flag.
    if (!headers_done_ && done_ && status_ != 0) headers_done_ = true;
    if (!headers_done_) throw TransportError(TransportErrorKind::Send, "connection closed before an answer arrived");
    update_url();
  }

  bool read_chunk(std::string& out, std::stop_token stop) override {
    // Buffered bytes come first, even when the transfer has already ended, and an error is raised
    // only once the buffer is empty. False therefore means the body ended without a failure.
    if (buffer_.empty() && !done_) drive([this] { return !buffer_.empty(); }, stop);
    if (!buffer_.empty()) {
      if (out.empty()) {
        // Swapping hands over the buffer without copying it, and leaves the caller's empty string
        // as the new buffer.
        out.swap(buffer_);
      } else {
        out.append(buffer_);
        buffer_.clear();
      }
      return true;
    }
    fail_if_error();
    return false;
  }

 private:
  template <typename Pred>
  void drive(Pred ready, std::stop_token stop) {
    // If a stop was already requested, the callback runs right here, and the loop's first test
    // throws before any traffic. Its destructor unregisters it, so a later stop cannot reach a
    // transfer that is no longer being driven.
    std::stop_callback on_stop(stop, [this] { cancel(); });
    while (true) {
      if (cancelled_.load()) throw TransportError(TransportErrorKind::Cancelled, "request cancelled");
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) throw TransportError(TransportErrorKind::Other, curl_multi_strerror(mc));
      int queued = 0;
      // The end of a transfer, good or bad, is reported only through this queue;
      // curl_multi_perform itself returns CURLM_OK even when the transfer failed.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || done_) return;
      int wait_ms = 1000;
      if (read_timeout_.count() > 0) {
        // Idle time runs from the last header or body bytes received. It is checked after
        // curl_multi_perform, so data already waiting in the socket counts first, even if the
        // reader was slow to come back.
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          last_activity_);
        if (idle >= read_timeout_) {
          throw TransportError(TransportErrorKind::Timeout,
                               fmt::format("operation timed out: no data received for {} ms", read_timeout_.count()));
        }
        // Sleeps at most a second, or just past the moment the read timeout falls due. With a
        // timeout of 30000 ms and 29800 ms idle the wait is 201 ms; the extra millisecond makes
        // the next check land on or after the limit.
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, (read_timeout_ - idle).count() + 1));
      }
      int fds = 0;
      mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, &fds);
      if (mc != CURLM_OK) throw TransportError(TransportErrorKind::Other, curl_multi_strerror(mc));
    }
  }

  void fail_if_error() {
    if (!done_ || result_ == CURLE_OK) return;
    // Comes before the curl code: a body source that failed shows up there only as an aborted
    // callback, which would otherwise be reported as a cancelled request.
    if (!source_error_.empty()) throw TransportError(TransportErrorKind::Upload, source_error_);
    std::string text = failure_text(result_, url_);
    TransportErrorKind kind = TransportErrorKind::Other;
    switch (result_) {
      case CURLE_OPERATION_TIMEDOUT: kind = TransportErrorKind::Timeout; break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION: kind = TransportErrorKind::Connect; break;
      case CURLE_SEND_ERROR: kind = TransportErrorKind::Send; break;
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        // The same break means different things to the caller: before the headers no answer
        // exists, so it is Send; afterwards an answer was cut short, so it is Body, thrown with
        // the status and URL already known.
        kind = headers_done_ ? TransportErrorKind::Body : TransportErrorKind::Send;
        break;
      case CURLE_ABORTED_BY_CALLBACK: kind = TransportErrorKind::Cancelled; break;
      default: break;
    }
    // There are two ways here: curl refuses an announced length above the limit, or on_body stops
    // a body that grew past it. The second reaches curl as a plain write error, hence the separate
    // flag.
    if (too_large_ || result_ == CURLE_FILESIZE_EXCEEDED) {
      buffer_.clear();
      buffer_.shrink_to_fit();
      // Whole mebibytes are shown as MB: a limit of 10485760 reads "10 MB", while 1500000 reads
      // "1500000 bytes".
      std::string cap = max_body_ % (1u << 20) == 0 ? fmt::format("{} MB", max_body_ >> 20)
                                                    : fmt::format("{} bytes", max_body_);
      throw TransportError(TransportErrorKind::TooLarge,
                           fmt::format("the answer is larger than {}, the most accepted for it; it was not read", cap));
    }
    if (kind == TransportErrorKind::Body) {
      update_url();
      throw TransportError(kind, text, status_, url_);
    }
    throw TransportError(kind, text);
  }

  void update_url() {
    char* eff = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) url_ = eff;
  }

  // Returning anything but len makes curl fail the transfer. The limit applies to everything
  // received so far, including bytes already handed to the reader: with a limit of 1000, pieces of
  // 600 and 400 pass and one more byte stops it. A limit of 0 means none.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t len = size * n;
    if (!self->headers_done_) self->headers_done_ = true;
    self->received_ += len;
    if (self->max_body_ > 0 && self->received_ > self->max_body_) {
      self->too_large_ = true;
      self->buffer_.clear();
      self->buffer_.shrink_to_fit();
      return 0;  // curl stops the transfer
    }
    self->buffer_.append(data, len);
    self->last_activity_ = std::chrono::steady_clock::now();
    return len;
  }

  // curl calls this once per header line, including the status line and the blank line that ends a
  // block. Each status line starts the list afresh, so after a 103 followed by a 200 only the
  // fields of the 200 remain.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t len = size * n;
    self->last_activity_ = std::chrono::steady_clock::now();
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (an interim one or the final one).
      self->headers_.clear();
      self->headers_done_ = false;
      return len;
    }
    auto body = trim_view(line);
    if (body.empty()) {
      // The status is taken at the blank line that closes the block. For an interim 1xx answer the
      // headers stay marked as not done, so wait_for_headers goes on to the next answer.
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      self->status_ = static_cast<std::uint16_t>(code);
      bool interim = code >= 100 && code < 200;
      if (!interim) self->headers_done_ = true;
      return len;
    }
    // Folded continuation lines are obsolete; they are dropped.
    if (line[0] == ' ' || line[0] == '\t') return len;
    auto colon = body.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(trim_view(body.substr(0, colon)));
    std::string value(trim_view(body.substr(colon + 1)));
    self->headers_.add(std::move(name), std::move(value));
    return len;
  }

  // Applies the options and the request to the easy handle. It may throw at any point, since the
  // constructor then disposes of what was set up. curl keeps bare pointers to this object, its
  // body and its header list, so they must stay in place until the handle is removed.
  void configure(const ClientOptions& options, const Request& request) {
    errbuf_[0] = '\0';
    auto fail = [](const std::string& t) { throw TransportError(TransportErrorKind::Other, t); };
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    // Keeps curl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
    if (shared_->share != nullptr) curl_easy_setopt(easy_, CURLOPT_SHARE, shared_->share);
    std::string parse_error;
    if (!parse_absolute_url(request.url, &parse_error)) {
      fail(fmt::format("invalid URL: {}", parse_error));
    }
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The request's own limit replaces the client's, and 0 in either place means no limit. The
    // curl option can reject an answer by its announced length; on_body covers answers that
    // announce none.
    max_body_ = request.max_body_bytes.value_or(options.max_body_bytes);
    if (max_body_ > 0) curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_));
    // curl never follows a redirect itself: the client decides on the address curl reports
    // (Client::start), so what is checked is what is followed.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Credentials set as headers never follow a redirect to another host, port or scheme.
    curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L);
    if (options.user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.connect_timeout.count() > 0) {
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    }
    // Covers the whole transfer, body included, unlike the read timeout, which restarts with each
    // arrival. A value of 0 sets no limit.
    auto total = request.timeout.value_or(options.total_timeout);
    if (total.count() > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (options.tcp_keepalive.count() > 0) {
      curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
      curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, 15L);
    }

    const std::string& m = request.method;
    if (m == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      // Tells curl that no body follows the headers; with HEAD as a mere custom method it would
      // wait for the announced bytes.
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (m == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    } else if (!m.empty() && std::all_of(m.begin(), m.end(), [](unsigned char c) { return is_token_char(c); })) {
      // curl writes this text into the request line unchanged, which is why only token characters
      // are let through.
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
      fail("invalid HTTP method");
    }
    if (request.body_source) {
      configure_streamed_body(request.body_source);
    } else if (request.body || m == "POST") {
      // curl does not copy the data behind CURLOPT_POSTFIELDS, so the body is kept in a member.
      // The explicit size lets it contain NUL bytes. A POST without a body gets an empty one, as
      // curl would otherwise try to read it through its read callback.
      body_ = request.body.value_or(std::string());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    }

    for (const auto& h : request.headers.items()) {
      if (h.name.empty() ||
          !std::all_of(h.name.begin(), h.name.end(), [](unsigned char c) { return is_token_char(c); })) {
        fail("invalid header name");
      }
      if (!is_valid_header_value(h.value)) fail(fmt::format("failed to parse header value of '{}'", h.name));
      // curl's list syntax: "Name;" sends the field with an empty value, whereas "Name:" would
      // remove the field instead.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    url_ = request.url;
  }

  // The body is pulled from the source as curl sends it; its length is announced up front.
  void configure_streamed_body(std::shared_ptr<BodySource> source) {
    source_ = std::move(source);
    // The source is shared with the request and may have been read by an earlier send or redirect
    // hop, so it has to start from the beginning again.
    if (!source_->rewind()) throw TransportError(TransportErrorKind::Other, "the request body cannot be read");
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source_->size()));
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &CurlTransfer::on_read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &CurlTransfer::on_seek);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
  }

  // Exceptions must not pass through curl's C code, so they are kept as text and the transfer is
  // aborted. A return of 0 means the end of the body: with 1000 bytes announced, a source that
  // gives 600 and then 0 is stopped here.
  static std::size_t on_read(char* out, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    try {
      const std::size_t got = self->source_->read(out, size * n);
      // A source that ends before its announced length would leave the request shorter
      // than its Content-Length; the request is aborted instead.
      self->sent_ += got;
      if (got == 0 && self->sent_ < self->source_->size()) {
        self->source_error_ = "the request body ended before its announced length";
        return CURL_READFUNC_ABORT;
      }
      return got;
    } catch (const std::exception& e) {
      self->source_error_ = e.what();
      if (self->source_error_.empty()) self->source_error_ = "the request body could not be read";
      return CURL_READFUNC_ABORT;
    }
  }

  // curl rewinds when it has to send the body again, for instance after a reused connection turned
  // out to be dead. Only a return to the start is supported, and sent_ restarts with it so that
  // on_read measures the new attempt alone.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<CurlTransfer*>(user);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    self->sent_ = 0;
    return self->source_->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  }

  // Keeps the handle pool alive until this transfer has returned its pair, even if the client is
  // gone.
  std::shared_ptr<Client::Shared> shared_;
  std::shared_ptr<BodySource> source_;  // shared with the request
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool added_ = false;
  curl_slist* header_list_ = nullptr;
  std::string body_;
  char errbuf_[CURL_ERROR_SIZE]{};
  std::chrono::milliseconds read_timeout_;
  std::chrono::steady_clock::time_point last_activity_;
  // Atomic because cancel may run on another thread; the other progress fields are touched only by
  // the thread that drives the transfer.
  std::atomic<bool> cancelled_{false};
  std::uint64_t sent_ = 0;         // of the streamed body
  std::string source_error_;       // why the streamed body stopped
  std::uint64_t max_body_ = 0;
  std::uint64_t received_ = 0;
  bool too_large_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint16_t status_ = 0;
  std::string url_;
  Headers headers_;
  // Body bytes received but not yet handed to the reader.
  std::string buffer_;
};

namespace {

std::optional<std::string> origin_of(const std::string& url) {
  UrlHandle u;
  if (u.h == nullptr || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::string out = *scheme + "://" + *host + ":" + *port;
  for (auto& c : out) c = ascii_lower_char(c);
  return out;
}

bool same_origin(const std::string& from, const std::string& to) {
  auto a = origin_of(from);
  auto b = origin_of(to);
  // An address that cannot be parsed matches nothing, so a redirect to it is refused.
  return a && b && *a == *b;
}

}  // namespace

// Redirects are followed here, one hop at a time, and only within the scheme, host and
// port of the address that answered: another server's answer is never taken for this
// one's, and nothing the request carries (credentials, a body) goes anywhere else.
std::unique_ptr<CurlTransfer> Client::start(const Request& request, std::stop_token stop) const {
  const long max_hops = request.max_redirects.value_or(options_.max_redirects);
  const auto limit = request.timeout.value_or(options_.total_timeout);
  const auto started = std::chrono::steady_clock::now();
  std::optional<Request> next;
  const Request* hop = &request;
  for (long followed = 0;; ++followed) {
    auto t = std::make_unique<CurlTransfer>(shared_, options_, *hop);
    t->wait_for_headers(stop);
    // With a limit of 0 redirects are not followed, and the 3xx answer itself goes back to the
    // caller.
    auto target = max_hops > 0 ? t->redirect_target() : std::nullopt;
    if (!target) return t;
    // With a limit of 3, three redirects are followed and a fourth throws.
    if (followed >= max_hops) {
      throw TransportError(TransportErrorKind::Other, fmt::format("too many redirects (more than {})", max_hops));
    }
    if (!same_origin(hop->url, *target)) {
      throw TransportError(TransportErrorKind::Redirect,
                           "the server redirected to another address; the request was not sent there");
    }
    // A copy is needed because hop may point into next, which is overwritten at the end of this
    // round. A 307 or 308 keeps its method and body, and a streamed body is rewound when the next
    // transfer is set up.
    Request following = *hop;
    following.url = std::move(*target);
    const auto code = t->status();
    t.reset();  // the redirect's own body is not read
    // As browsers do: a 303 is fetched with GET, and so is a POST moved by a 301 or 302.
    if ((code == 303 && following.method != "HEAD") ||
        ((code == 301 || code == 302) && following.method == "POST")) {
      following.method = "GET";
      following.body.reset();
      following.body_source.reset();
      following.headers.remove("Content-Type");
    }
    if (limit.count() > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      // All hops share one time budget: with 30000 ms in total and 12000 spent, the next hop gets
      // 18000. Throwing when nothing is left also keeps the remainder from becoming 0, which would
      // mean no limit.
      if (spent >= limit) throw TransportError(TransportErrorKind::Timeout, "operation timed out");
      following.timeout = limit - spent;
    }
    next = std::move(following);
    hop = &*next;
  }
}

std::unique_ptr<ResponseStream> Client::open(const Request& request, std::stop_token stop) const {
  // Returns once the headers are in, with the body still to be read. The stop token covers only
  // this part; each read_chunk takes its own.
  return start(request, stop);
}

Response Client::send(const Request& request, std::stop_token stop) const {
  auto t = start(request, stop);
  Response r;
  // Reads the body to its end before anything is copied into the response, so a failure halfway
  // throws and no partial response is returned.
  r.body = t->read_all(stop);
  r.status = t->status();
  r.url = t->url();
  r.headers = t->headers();
  return r;
}

}  // namespace kav::http
