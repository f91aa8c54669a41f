#pragma once
// Server-sent-event streams of the gateway and dashboard. A stream is opened once and
// never reconnects; its user decides when to open another one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "base/json.hpp"
#include "core/state.hpp"

namespace kav {

// One dispatched event: its name ("message" when the server gave none), its data lines
// joined by "\n", and the last event id seen.
struct SseEvent {
  std::string event;
  std::string data;
  std::string id;
};

// Incremental parser of the event-stream format (lines "event:", "data:", "id:",
// "retry:", comments, CRLF/LF/CR line ends, a leading BOM). Feed it bytes as they come.
class SseParser {
 public:
  // The longest line and the largest event data accepted. Past either, the parser drops
  // what it holds and reads nothing more (`overflowed()`).
  static constexpr std::size_t kMaxLineBytes = 16u << 20;
  explicit SseParser(std::size_t max_bytes = kMaxLineBytes) : max_bytes_(max_bytes) {}
  bool overflowed() const { return overflowed_; }
  std::size_t max_bytes() const { return max_bytes_; }

  // Calls `on_event` for every complete event (a blank line after at least one data line).
  // The event is only valid during the call (its buffers are reused).
  void feed(std::string_view bytes, const std::function<void(SseEvent&)>& on_event);
  // How many lines have ended so far, comments and blank lines included: a server that
  // only sends keep-alive comments is still there; bytes of a line that never ends are not.
  std::uint64_t lines_ended() const { return lines_ended_; }

 private:
  void line(std::string_view text, const std::function<void(SseEvent&)>& on_event);
  void overflow();
  std::size_t max_bytes_;
  bool overflowed_ = false;
  std::string pending_;  // an unterminated line
  bool started_ = false; // BOM check done
  bool last_was_cr_ = false;
  std::string data_;
  std::string event_;
  std::string last_id_;
  bool has_data_ = false;
  std::uint64_t lines_ended_ = 0;
  SseEvent out_;
};

// What a read yields: a JSON value or an error; the end is std::nullopt.
using StreamItem = std::variant<Json, CommandError>;

// An opened (not yet sent) stream. Owned by one task; `cancel()` may be called from any
// thread and stops a read that is connecting or waiting for data at once.
class GatewayEventStream {
 public:
  GatewayEventStream(GatewayEventStream&&) noexcept;
  GatewayEventStream& operator=(GatewayEventStream&&) noexcept;
  ~GatewayEventStream();

  // The next item; nullopt at the end (also after a failure, a cancellation, and for
  // every later call).
  std::optional<StreamItem> next(std::stop_token stop = {});
  void cancel();
  bool cancelled() const;
  // True once the stream has ended or is closing (a failure, a cancellation, the server's
  // close). An error item read while it is still open stood for one malformed event.
  bool ended() const;
  // From now on only complete lines keep the stream alive (events, keep-alive comments,
  // even broken events): when no line ends for the client's read time-out (a line dripped
  // byte by byte), the stream fails with one "event source error: operation timed out: no
  // complete line received for {} ms" item, then ends. Without it any byte resets the
  // time-out.
  void require_complete_lines();
  // Whether the path goes to the gateway (the API key) or the dashboard (the cookie).
  bool is_gateway() const;
  // The status of a refused answer (anything but 200), once a read has failed on it.
  std::optional<std::uint16_t> refused_status() const;

  struct Impl;

 private:
  friend GatewayEventStream open_event_stream(const AppState&, std::string_view, std::string_view,
                                              const std::optional<Json>&);
  friend GatewayEventStream open_event_stream(const AppState&, std::string_view, std::string_view,
                                              std::shared_ptr<http::BodySource>);
  explicit GatewayEventStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the stream request (addressing and credential as for every request, "Accept:
// text/event-stream", a JSON body when given) on the stream client. Nothing is sent until
// the first read. Throws CommandError (invalid_config, missing_api_key).
GatewayEventStream open_event_stream(const AppState& state, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body = std::nullopt);
// The same with a JSON body made as it is sent.
GatewayEventStream open_event_stream(const AppState& state, std::string_view method, std::string_view path,
                                     std::shared_ptr<http::BodySource> body);

// The next item of the stream:
// - each event's data parsed as JSON; an object without "type" gets "type" = the event
//   name, a non-object becomes {"type": name}; an unnamed event is named "message";
// - empty data and "[DONE]" are skipped (the stream ends only when the server closes it);
// - data that is not JSON -> internal "failed to parse SSE payload: {}; raw={}…", reading goes on;
// - a refused answer (status other than 200 or a type other than text/event-stream), a
//   broken connection or 90 s of silence (of whole lines, after `require_complete_lines()`) -> one
//   internal "event source error: {}", then the end; a gateway stream refused with
//   401/403 first renews the API key once;
// - cancellation (by `stop` or cancel()) -> the end at once.
std::optional<StreamItem> read_event_stream(GatewayEventStream& stream, std::stop_token stop = {});

}  // namespace kav
