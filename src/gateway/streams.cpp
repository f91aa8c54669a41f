/*
 * Turns a server-sent event answer of the gateway into JSON items that a caller pulls one at a
 * time. Opening a stream only prepares the request; the first next() connects and checks status
 * and content type, and chunks are read only while the queue is empty. Every chunk goes through
 * SseParser::feed, which cuts it into lines and lets line() build events, and event_item then
 * makes a JSON value, an error or nothing of each. Parser and queue keep their state between
 * calls, so a chunk may end anywhere. One stop source joins cancel() with the token given to
 * next(), and a finished stream stays finished.
 */
#include "gateway/streams.hpp"
#include "base/text.hpp"

#include <cctype>
#include <chrono>
#include <deque>

#include <fmt/format.h>

#include "core/credentials.hpp"
#include "base/json_errors.hpp"
#include "base/json_limits.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"

namespace kav {

// ---------------------------------------------------------------------------------
// Event-stream format

void SseParser::feed(std::string_view bytes, const std::function<void(SseEvent&)>& on_event) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Overflow is final: the rest of the oversized event can no longer be told from a new one, so
  // later bytes are dropped.
  if (overflowed_) return;
  std::string head;
  if (!started_) {
    // The stream may begin with a byte-order mark, possibly split across reads.
    head = pending_;
    head.append(bytes);
    pending_.clear();
    // Fewer than three bytes that still match the mark decide nothing yet. After EF BB they wait
    // in pending_; if "d" follows, the three bytes are handled as ordinary text.
    if (head.size() < kBom.size() && kBom.substr(0, head.size()) == head) {
      pending_ = std::move(head);
      return;
    }
    started_ = true;
    if (head.compare(0, kBom.size(), kBom) == 0) head.erase(0, kBom.size());
    // The view now points into head, which is declared outside the block so that it outlives the
    // loop below.
    bytes = head;
  }
  std::size_t i = 0;
  // A CR at the end of the previous chunk already ended its line. An LF at the start of this one
  // belongs to it and would otherwise count as an empty line, which dispatches the event too
  // early.
  if (last_was_cr_) {
    last_was_cr_ = false;
    if (!bytes.empty() && bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    // A plain scan: find_first_of with a two-character set costs a call per byte.
    std::size_t pos = i;
    const char* p = bytes.data();
    while (pos < bytes.size() && p[pos] != '\n' && p[pos] != '\r') ++pos;
    if (pos == bytes.size()) {
      // Checked before appending, so an endless line cannot grow pending_ past the limit: with a
      // limit of 10, 8 held bytes and 3 new ones overflow.
      if (pending_.size() + (bytes.size() - i) > max_bytes_) return overflow();
      pending_.append(bytes.substr(i));
      break;
    }
    if (pending_.size() + (pos - i) > max_bytes_) return overflow();
    // A line lying whole in this chunk is passed on without a copy; only one split across chunks
    // is joined in pending_ first.
    if (pending_.empty()) {
      line(bytes.substr(i, pos - i), on_event);
    } else {
      pending_.append(bytes.substr(i, pos - i));
      line(pending_, on_event);
      pending_.clear();
    }
    // line() can overflow too, when the data lines of one event add up to more than the limit.
    if (overflowed_) return;
    if (bytes[pos] == '\r') {
      if (pos + 1 < bytes.size()) {
        // CR LF is one line end: in "a\r\nb" the CR is at 1, pos moves to 2 and the next line
        // starts at 3.
        if (bytes[pos + 1] == '\n') ++pos;
      } else {
        last_was_cr_ = true;
      }
    }
    i = pos + 1;
  }
}

void SseParser::overflow() {
  overflowed_ = true;
  // Clearing alone would keep the capacity, so the buffers are also asked to give back their
  // memory. The last id is left as it is.
  for (auto* b : {&pending_, &data_, &event_, &out_.data}) {
    b->clear();
    b->shrink_to_fit();
  }
}

void SseParser::line(std::string_view text, const std::function<void(SseEvent&)>& on_event) {
  // Counts comments and blank lines as well; next() compares this count to see whether the server
  // still completes lines.
  ++lines_ended_;
  if (text.empty()) {
    // An empty line ends the event. Without a data line nothing is dispatched and the event name
    // is dropped, while a bare "data:" leaves one line feed and so dispatches an event with empty
    // data.
    if (!data_.empty()) {
      data_.pop_back();  // the line feed after the last data line
      if (event_.empty()) {
        out_.event.assign("message");
      } else {
        out_.event.assign(event_);
      }
      out_.data.swap(data_);
      // The id is not cleared after an event, so later events without an id line carry the last
      // one seen.
      out_.id.assign(last_id_);
      on_event(out_);
      // Both buffers are kept for the next events: no allocation per event.
      data_.swap(out_.data);
    }
    data_.clear();
    event_.clear();
    return;
  }
  if (text.front() == ':') return;  // comment (keep-alive)
  std::string_view field = text;
  std::string_view value;
  auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The 1 is the line feed added below. "data: a" and "data: b" give "a\nb\n", which is
    // dispatched as "a\nb".
    if (data_.size() + value.size() + 1 > max_bytes_) return overflow();
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "event") {
    event_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
  // "retry" and unknown fields are ignored: the stream never reconnects.
}

// ---------------------------------------------------------------------------------
// Gateway streams

struct GatewayEventStream::Impl {
  // Kept as a copy because next() needs it long after opening, to refresh the key when the request
  // is refused.
  AppState state;
  std::shared_ptr<http::Client> client;
  http::Request request;
  bool is_gateway = false;
  std::unique_ptr<http::ResponseStream> response;
  SseParser parser;
  std::deque<StreamItem> queue;  // items of events already parsed
  std::string chunk;
  bool ended = false;
  std::stop_source cancel_source;
  std::optional<std::uint16_t> refused_status;
  bool closing = false;  // ends once the queue is read
  // With `require_complete_lines()`: when the answer was accepted or the last line ended.
  // Bytes that never end a line (a line dripped byte by byte) then do not keep the stream
  // alive; a keep-alive comment during a long tool call does.
  bool require_lines = false;
  std::chrono::steady_clock::time_point last_line{};
};

GatewayEventStream::GatewayEventStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GatewayEventStream::GatewayEventStream(GatewayEventStream&&) noexcept = default;
GatewayEventStream& GatewayEventStream::operator=(GatewayEventStream&&) noexcept = default;
// Defaulted here, where Impl is a complete type, as the unique_ptr needs it to delete the object.
GatewayEventStream::~GatewayEventStream() = default;

void GatewayEventStream::cancel() {
  // Requesting a stop is thread-safe, so another thread may call this while next() blocks. The
  // object must not be moved meanwhile, as a moved-from stream has no impl_.
  if (impl_) impl_->cancel_source.request_stop();
}
bool GatewayEventStream::cancelled() const { return impl_ && impl_->cancel_source.stop_requested(); }
// Already true while closing, although next() may still hand out queued events and the final
// error.
bool GatewayEventStream::ended() const { return !impl_ || impl_->ended || impl_->closing; }
void GatewayEventStream::require_complete_lines() {
  if (impl_) impl_->require_lines = true;
}
bool GatewayEventStream::is_gateway() const { return impl_ && impl_->is_gateway; }
std::optional<std::uint16_t> GatewayEventStream::refused_status() const {
  return impl_ ? impl_->refused_status : std::nullopt;
}

GatewayEventStream open_event_stream(const AppState& state, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body) {
  auto prepared = prepare_gateway_request(state, state.gateway.stream_client, method, path, std::nullopt);
  auto impl = std::make_unique<GatewayEventStream::Impl>();
  impl->state = state;
  impl->client = prepared.client;
  impl->is_gateway = prepared.is_gateway;
  impl->request = std::move(prepared.request);
  impl->request.headers.set("Accept", "text/event-stream");
  if (body) {
    impl->request.headers.set("Content-Type", "application/json");
    impl->request.body = body->dump();
  }
  return GatewayEventStream(std::move(impl));
}

GatewayEventStream open_event_stream(const AppState& state, std::string_view method, std::string_view path,
                                     std::shared_ptr<http::BodySource> body) {
  auto stream = open_event_stream(state, method, path);
  stream.impl_->request.headers.set("Content-Type", "application/json");
  stream.impl_->request.body_source = std::move(body);
  return stream;
}

namespace {

bool is_event_stream_type(std::string_view content_type) {
  auto semi = content_type.find(';');
  // Without a semicolon the position is npos and substr takes the whole text. "Text/Event-Stream;
  // charset=utf-8" is accepted.
  auto mime = trim_ascii(content_type.substr(0, semi));
  constexpr std::string_view kType = "text/event-stream";
  if (mime.size() != kType.size()) return false;
  for (std::size_t i = 0; i < mime.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(mime[i])) != kType[i]) return false;
  }
  return true;
}

// The first `limit` characters (code points) of a text.
std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < limit) {
    // Steps over the lead byte, then over its continuation bytes (10xxxxxx), so the cut never
    // splits a UTF-8 character: for "éa" and a limit of 1 it returns two bytes.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

// One event as an item; nullopt when it is skipped.
std::optional<StreamItem> event_item(SseEvent& ev) {
  // "[DONE]" is only skipped; the stream goes on until the server closes it.
  if (ev.data.empty() || ev.data == "[DONE]") return std::nullopt;
  Json value;
  try {
    value = parse_json_bounded(ev.data);
  } catch (const std::exception& e) {
    // A payload that cannot be parsed costs only its own event: the error is queued as an item and
    // reading continues.
    return StreamItem(CommandError::internal(
        fmt::format("failed to parse SSE payload: {}; raw={}\u2026", json_error_text(e), first_chars(ev.data, 120))));
  }
  auto name = trim_ascii(ev.event);
  if (name.empty()) return StreamItem(std::move(value));
  if (value.is_object()) {
    // A type inside the payload wins over the event name. The parser names unnamed events
    // "message", so an object lacking both gets that type.
    if (!value.contains("type")) value["type"] = std::string(name);
    return StreamItem(std::move(value));
  }
  // A payload that is not an object has no place for a type, so its value is dropped: event "ping"
  // with data 3 becomes {"type":"ping"}.
  Json only = Json::object();
  only["type"] = std::string(name);
  return StreamItem(std::move(only));
}

}  // namespace

std::optional<StreamItem> GatewayEventStream::next(std::stop_token stop) {
  auto& s = *impl_;
  if (s.ended) return std::nullopt;
  // Passes a stop of this call on to the stream's own source, which cannot be reset: stopping one
  // next() ends the stream for good. The callback is removed when the call returns.
  std::stop_callback link(stop, [&s] { s.cancel_source.request_stop(); });
  auto token = s.cancel_source.get_token();

  auto finish = [&s]() -> std::optional<StreamItem> {
    s.ended = true;
    s.response.reset();
    s.queue.clear();
    return std::nullopt;
  };
  auto fail = [&s](const std::string& text) -> std::optional<StreamItem> {
    s.ended = true;
    s.response.reset();
    s.queue.clear();
    return StreamItem(CommandError::internal("event source error: " + text));
  };

  while (true) {
    // Tested before the queue, so after a cancel the events already parsed are discarded.
    if (token.stop_requested()) return finish();
    if (!s.queue.empty()) {
      std::optional<StreamItem> item(std::move(s.queue.front()));
      s.queue.pop_front();
      return item;
    }
    // Reached only with an empty queue, so the queued error has been delivered before the end is
    // reported.
    if (s.closing) return finish();
    if (!s.response) {
      try {
        s.response = s.client->open(s.request, token);
      } catch (const http::TransportError& e) {
        // A cancelled transfer ends quietly, also when the stop surfaces as another kind of
        // transport error.
        if (e.kind() == http::TransportErrorKind::Cancelled || token.stop_requested()) return finish();
        return fail(fmt::format("transport error: {}", e.what()));
      }
      auto status = s.response->status();
      // Only 200 will do; another 2xx such as 204 is refused as well.
      if (status != 200) {
        s.refused_status = status;
        if (s.is_gateway && (status == 401 || status == 403)) {
          s.response.reset();
          // The new key does not rescue this stream, which fails below in either case; it serves
          // requests prepared afterwards.
          if (refresh_api_server_key(s.state, token)) {
            logger("ostrel_desktop_lib::gateway")->info("refreshed a stale api_server_key after a 401 on the chat stream");
          }
        }
        return fail(fmt::format("invalid status code: {}", http::status_text(status)));
      }
      auto ct = s.response->headers().get("Content-Type");
      if (!ct || !is_event_stream_type(*ct)) {
        return fail(fmt::format("invalid Content-Type header: {}", ct ? Json(*ct).dump() : std::string("(none)")));
      }
      // Starts the silence clock at acceptance, so the time spent connecting does not count.
      s.last_line = std::chrono::steady_clock::now();
      continue;
    }
    s.chunk.clear();
    bool more = false;
    try {
      more = s.response->read_chunk(s.chunk, token);
    } catch (const http::TransportError& e) {
      if (e.kind() == http::TransportErrorKind::Cancelled || token.stop_requested()) return finish();
      return fail(fmt::format("transport error: {}", e.what()));
    }
    // An event whose closing empty line has not arrived is dropped here, since the parser is not
    // flushed.
    if (!more) return finish();  // the server closed the stream
    const auto lines_before = s.parser.lines_ended();
    s.parser.feed(s.chunk, [&s](SseEvent& ev) {
      if (auto item = event_item(ev)) s.queue.push_back(std::move(*item));
    });
    const auto silence = s.client->options().read_timeout;
    if (s.parser.lines_ended() != lines_before) {
      s.last_line = std::chrono::steady_clock::now();
    } else if (s.require_lines && silence.count() > 0 && !s.parser.overflowed() &&
               std::chrono::steady_clock::now() - s.last_line >= silence) {
      // The events already parsed still reach the reader, then the error.
      s.response.reset();
      s.closing = true;
      s.queue.push_back(CommandError::internal(fmt::format(
          "event source error: operation timed out: no complete line received for {} ms", silence.count())));
      continue;
    }
    if (s.parser.overflowed()) {
      // The events parsed before the oversized one still reach the reader, then the error,
      // then the end.
      s.response.reset();
      s.closing = true;
      s.queue.push_back(CommandError::internal(fmt::format(
          "event source error: an event of the stream is larger than {} MB; the stream was closed",
          s.parser.max_bytes() >> 20)));
    }
  }
}

std::optional<StreamItem> read_event_stream(GatewayEventStream& stream, std::stop_token stop) {
  // An empty result means the end, whereas an error item need not: after an unreadable payload
  // more events can follow, after a transport error only the end.
  return stream.next(stop);
}

}  // namespace kav
