// Event streams: the format parser, the items a stream yields, its failures, the key
// refresh of a refused gateway stream, and prompt cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "core/credentials.hpp"
#include "fake_agent.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "log_capture.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using test::FakeAgent;
using test::Reply;
using test::Role;
using test::StreamChunk;
using namespace std::chrono_literals;

// ---- the format ----

std::vector<SseEvent> parse_all(const std::vector<std::string>& pieces) {
  // One parser takes all the pieces, so a line, or an event, may begin in one piece and end in a
  // later one. The callback copies each event out, so the results do not depend on the parser
  // afterwards.
  SseParser p;
  std::vector<SseEvent> out;
  for (const auto& piece : pieces) p.feed(piece, [&](SseEvent& e) { out.push_back(e); });
  return out;
}

// Cuts the text at every possible place, so state that the parser fails to carry from one feed to
// the next shows up as a difference from the whole-text result.
std::vector<SseEvent> parse_bytewise(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return parse_all(pieces);
}

// The text mixes the three line endings, LF, CRLF and a lone CR. It holds six groups of lines but
// gives four events: the named one has no data, and the final one lacks the blank line that would
// dispatch it.
TEST(SseFormat, FieldsLinesAndEvents) {
  const std::string text =
      "\xEF\xBB\xBF"
      ": keep-alive comment\n"
      "event: run.started\n"
      "id: 7\n"
      "data: {\"a\":1}\n"
      "\n"
      "data:first\r\n"
      "data:  second\r\n"
      "retry: 10\r\n"
      "\r\n"
      "event: named-without-data\r"
      "\r"
      "data\n"
      "\n"
      "id: 8\n"
      "data: last\n"
      "\n"
      "data: never dispatched";
  // The same expectations run on the text fed at once and byte by byte: how the network cuts the
  // stream must not change the events.
  for (const auto& events : {parse_all({text}), parse_bytewise(text)}) {
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, "run.started");
    EXPECT_EQ(events[0].data, "{\"a\":1}");
    EXPECT_EQ(events[0].id, "7");
    EXPECT_EQ(events[1].event, "message");
    // Two data lines are joined by a newline. Only one space after the colon is removed, so the
    // second of the two spaces before "second" stays in the value.
    EXPECT_EQ(events[1].data, "first\n second");
    EXPECT_EQ(events[1].id, "7");  // the last id stays
    EXPECT_EQ(events[2].event, "message");  // the name of an event without data is dropped
    // A bare "data" line without a colon still counts as data with an empty value, so its event is
    // dispatched, unlike the one with no data line at all.
    EXPECT_EQ(events[2].data, "");
    EXPECT_EQ(events[3].data, "last");
    EXPECT_EQ(events[3].id, "8");
  }
}

// A CR at the end of a piece already ends its line, so an LF opening the next piece must be
// swallowed. Taken as a line of its own, it would be a blank line and dispatch "a" alone. Here the
// LF after "b" is swallowed too, the following CR is the blank line, and the last LF must not add
// a second event.
TEST(SseFormat, CarriageReturnSplitFromItsLineFeed) {
  auto events = parse_all({"data: a\r", "\ndata: b\r", "\n\r", "\n"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a\nb");
}

// ---- streams ----

class Streams : public ::testing::Test {
 protected:
  Streams() : app(&agent) {}

  // Blocks until the stream ends, so it suits only streams that the agent closes or that fail; the
  // tests with an endless stream and cancellation read item by item instead. Error items are
  // collected along with the JSON ones, in order of arrival.
  std::vector<StreamItem> read_all(GatewayEventStream& s) {
    std::vector<StreamItem> out;
    while (auto item = read_event_stream(s)) out.push_back(std::move(*item));
    EXPECT_FALSE(read_event_stream(s)) << "reading after the end yields the end again";
    return out;
  }

  // The result refers into the item, which must outlive it. On the wrong kind the test is marked
  // as failed but goes on, and the static null gives the caller something valid to refer to, where
  // std::get would throw.
  static const Json& json_of(const StreamItem& item) {
    static const Json none;
    if (!std::holds_alternative<Json>(item)) {
      ADD_FAILURE() << "an error item: " << std::get<CommandError>(item).debug();
      return none;
    }
    return std::get<Json>(item);
  }

  // The counterpart of json_of, with a static placeholder error for the same reason.
  static const CommandError& error_of(const StreamItem& item) {
    static const CommandError none = CommandError::internal("none");
    if (!std::holds_alternative<CommandError>(item)) {
      ADD_FAILURE() << "a JSON item: " << std::get<Json>(item).dump();
      return none;
    }
    return std::get<CommandError>(item);
  }

  // Polls for at least two seconds before giving up. The assertion returns from this function
  // only, so a cancelling thread that calls it still goes on to cancel, and the reader is not left
  // blocked.
  void wait_until_hanging(int n = 1) {
    for (int i = 0; i < 2000 && agent.hanging() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(agent.hanging(), n);
  }

  // Declared before the app, which is built with its address: members are constructed in this
  // order and destroyed in reverse, so the agent outlives the app.
  FakeAgent agent;
  test::TestApp app;
};

// Ten events are sent and eight items come out: "[DONE]" and the event with empty data yield
// nothing. Neither "[DONE]" nor a payload that fails to parse ends the stream, since items keep
// coming after them.
TEST_F(Streams, EventsBecomeTypedJsonItems) {
  // Longer than the 120 characters of a bad payload that an error quotes, so the cut can be seen
  // below.
  std::string long_text(300, 'x');
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events",
           Reply::sse({
               {Reply::event(R"({"run_id":"r1"})", "run.completed", "1"), 0ms},
               {Reply::event(R"({"type":"own","v":1})", "tool.started"), 0ms},
               {Reply::event("42"), 0ms},
               {Reply::event(R"(["a"])", "  steer  "), 0ms},
               {Reply::event("[DONE]"), 0ms},
               {Reply::event(R"({"after":"done"})", "   "), 0ms},
               {Reply::event("not json"), 0ms},
               {Reply::event(long_text), 0ms},
               {"data:\n\n", 0ms},
               {Reply::event(R"({"last":true})", "end"), 5ms},
           }));
  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  EXPECT_TRUE(stream.is_gateway());
  // Opening only prepares the request; the first read sends it. A failure of the connection or of
  // the answer therefore arrives as an item, not as an exception from opening.
  EXPECT_EQ(agent.requests().size(), 0u) << "nothing is sent before the first read";

  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(json_of(items[0]), (Json{{"run_id", "r1"}, {"type", "run.completed"}}));
  // A type inside the payload wins over the event's name, here "tool.started".
  EXPECT_EQ(json_of(items[1]), (Json{{"type", "own"}, {"v", 1}}));
  // A value that is not an object cannot take a type, so 42 is replaced by an object holding the
  // type alone. The array below is treated the same way, and its event name loses the spaces
  // around it.
  EXPECT_EQ(json_of(items[2]), (Json{{"type", "message"}}));
  EXPECT_EQ(json_of(items[3]), (Json{{"type", "steer"}}));
  EXPECT_EQ(json_of(items[4]), (Json{{"after", "done"}})) << "a blank name leaves the value as parsed";
  EXPECT_EQ(error_of(items[5]).kind(), ErrorKind::Internal);
  // rfind with position 0 looks for the text at the very start only, so this is a prefix check.
  EXPECT_EQ(error_of(items[5]).detail().rfind("failed to parse SSE payload: ", 0), 0u);
  // The ellipsis follows the quoted payload even when it is short enough to be quoted whole.
  EXPECT_NE(error_of(items[5]).detail().find("; raw=not json\u2026"), std::string::npos);
  EXPECT_NE(error_of(items[6]).detail().find("; raw=" + std::string(120, 'x') + "\u2026"), std::string::npos);
  // Together with the check above this fixes the cut at exactly 120: that many are found in a row,
  // 121 are not.
  EXPECT_EQ(error_of(items[6]).detail().find(std::string(121, 'x')), std::string::npos);
  EXPECT_EQ(json_of(items[7]), (Json{{"last", true}, {"type", "end"}}));

  auto sent = agent.requests("GET", "/v1/runs/r1/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + test::kFakeApiKey);
  EXPECT_EQ(sent[0].header("User-Agent"), "ostrel-desktop/0.1.0");
  EXPECT_FALSE(sent[0].header("Last-Event-ID"));
}

TEST_F(Streams, PostedStreamsCarryTheirJsonBody) {
  agent.on(Role::Gateway, "POST", "/api/sessions/s1/chat/stream", Reply::sse({{Reply::event(R"({"ok":1})"), 0ms}}));
  auto stream = open_event_stream(app.state, "POST", "/api/sessions/s1/chat/stream", Json{{"message", "hola"}});
  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 1u);
  auto sent = agent.requests("POST", "/api/sessions/s1/chat/stream");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"message", "hola"}}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

// Both the status and the content type must fit: an answer of 200 with JSON is refused, and so is
// an event stream under 201. The error text has to name what was wrong.
TEST_F(Streams, RefusedAnswersEndTheStreamAfterOneError) {
  struct Case {
    const char* name;
    Reply reply;
    const char* in_text;
  } cases[] = {
      {"json instead of events", Reply::json(Json{{"a", 1}}), "application/json"},
      {"server error", Reply::text("boom", "text/plain", 500), "500 Internal Server Error"},
      {"events under another status", [] {
         Reply r = Reply::sse({{Reply::event("{}"), 0ms}});
         r.status = 201;
         return r;
       }(), "201 Created"},
  };
  for (auto& c : cases) {
    // The same route is registered again for each case, and the new reply must take over from the
    // previous one.
    agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", c.reply);
    auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
    auto items = read_all(stream);
    ASSERT_EQ(items.size(), 1u) << c.name;
    const auto& e = error_of(items[0]);
    EXPECT_EQ(e.kind(), ErrorKind::Internal) << c.name;
    // This prefix marks a failure of the stream itself, which ends it. A payload that cannot be
    // parsed has another prefix and lets the stream go on.
    EXPECT_EQ(e.detail().rfind("event source error: ", 0), 0u) << c.name << ": " << e.detail();
    EXPECT_NE(e.detail().find(c.in_text), std::string::npos) << c.name << ": " << e.detail();
  }
  EXPECT_EQ(agent.count("GET", "/v1/runs/r1/events"), 3u) << "no reconnection";
}

// The media type is compared without regard to case and with its parameters left out. The path
// also belongs to the dashboard, so the request carries the session cookie and no bearer key.
TEST_F(Streams, EventStreamTypeMayCarryParameters) {
  Reply r = Reply::sse({{Reply::event(R"({"a":1})"), 0ms}});
  r.content_type = "Text/Event-Stream; charset=utf-8";
  agent.on(Role::Dashboard, "GET", "/kav/presencia/stream", r);
  auto stream = open_event_stream(app.state, "GET", "/kav/presencia/stream");
  EXPECT_FALSE(stream.is_gateway());
  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(json_of(items[0]), (Json{{"a", 1}, {"type", "message"}}));
  auto sent = agent.requests("GET", "/kav/presencia/stream");
  EXPECT_EQ(sent.at(0).header("Cookie"), std::string(test::kFakeSessionCookie));
  EXPECT_FALSE(sent.at(0).header("Authorization"));
}

TEST_F(Streams, ARefusedGatewayStreamRenewsTheKeyForTheNextAttempt) {
  test::LogCapture log{"ostrel_desktop_lib::gateway"};
  // The answer depends on the key sent: the app's initial key gets 401, and only the one revealed
  // by the dashboard gets events.
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", [](const test::RecordedRequest& r) {
    if (r.header("Authorization") != "Bearer fresh-key") return Reply::json(Json{{"error", "stale"}}, 401);
    return Reply::sse({{Reply::event(R"({"ok":true})"), 0ms}});
  });
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json(Json{{"value", "fresh-key"}}));

  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(error_of(items[0]).detail().find("401 Unauthorized"), std::string::npos);
  // The key is fetched while the refused stream is being read, so by the time that stream has
  // ended the new key is ready for whoever opens the next one.
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 1u);
  EXPECT_EQ(agent.count("GET", "/v1/runs/r1/events"), 1u) << "the stream itself is not retried";
  EXPECT_EQ(log.count(spdlog::level::info, "refreshed a stale api_server_key after a 401 on the chat stream"), 1);

  auto again = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  auto next = read_all(again);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(json_of(next[0]), (Json{{"ok", true}, {"type", "message"}}));
}

// The dashboard signs in by cookie, so its 401 says nothing about the gateway key and must not
// cause a reveal request.
TEST_F(Streams, ARefusedDashboardStreamDoesNotTouchTheKey) {
  agent.on(Role::Dashboard, "GET", "/kav/presencia/stream", Reply::json(Json::object(), 401));
  auto stream = open_event_stream(app.state, "GET", "/kav/presencia/stream");
  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(error_of(items[0]).detail().find("401"), std::string::npos);
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 0u);
}

TEST_F(Streams, MissingKeyOrConnectionFailsBeforeAnythingIsSent) {
  app.keyring->remove(kKeyringApiKey);
  try {
    // The key is looked up while opening, so its absence is thrown here instead of arriving as an
    // item from the first read.
    open_event_stream(app.state, "GET", "/v1/runs/r1/events");
    FAIL() << "opened without a key";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::MissingApiKey);
  }
  EXPECT_EQ(agent.requests().size(), 0u);
}

TEST_F(Streams, ServerClosingMidEventStreamIsOneErrorAfterTheDeliveredEvents) {
  // The second chunk stops inside a data line. That half event must not be delivered, neither as
  // JSON nor as a parse error; the closed connection is reported in its place.
  Reply r = Reply::sse({{Reply::event(R"({"n":1})"), 0ms}, {"data: {\"n\":", 0ms}});
  r.close_early = true;
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", r);
  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  auto items = read_all(stream);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json_of(items[0]), (Json{{"n", 1}, {"type", "message"}}));
  EXPECT_EQ(error_of(items[1]).detail().rfind("event source error: ", 0), 0u);

  int dead = test::unused_local_port();
  // Points the gateway at a port where nothing listens. Opening still succeeds, and the refused
  // connection becomes the single item of the stream.
  app.edit_config([&](AppConfig& c) { c.gateway.groups[0].gateway.port = static_cast<std::uint16_t>(dead); });
  auto refused = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  auto failed = read_all(refused);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(error_of(failed[0]).detail().rfind("event source error: ", 0), 0u);
  EXPECT_EQ(app.clock->slept(), 0ms) << "streams are never retried";
}

TEST_F(Streams, SilenceLongerThanTheReadLimitFailsTheStream) {
  auto options = stream_client_options();
  // The limit also runs before the first event: it must leave a loaded machine time to serve it.
  options.read_timeout = 2000ms;
  // The client is replaced before the stream is opened, so that the stream uses the short limit.
  app.state.gateway.stream_client = std::make_shared<http::Client>(options);
  Reply r = Reply::sse({{Reply::event(R"({"n":1})"), 0ms}});
  // Keeps the connection open and silent after the one event, so the second read can end only
  // through the time-out.
  r.stream_hang = true;
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", r);

  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  auto first = read_event_stream(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(json_of(*first), (Json{{"n", 1}, {"type", "message"}}));
  auto second = read_event_stream(stream);
  ASSERT_TRUE(second);
  EXPECT_NE(error_of(*second).detail().find("timed out"), std::string::npos) << error_of(*second).detail();
  // The time-out is reported once, and after it the stream has ended.
  EXPECT_FALSE(read_event_stream(stream));
  agent.release_hangs();
}

// A stream that keeps sending bytes but no event. Every byte would reset the read time-out;
// once the stream must deliver whole lines, the time-out counts from the last line that
// ended. A line dripped byte by byte never ends and times out; keep-alive comments (an
// agent busy in a long tool call) and broken events are whole lines and keep the stream
// alive for far longer than the time-out, and the events after them still arrive.
TEST_F(Streams, OnlyBytesThatNeverEndALineCountAsSilence) {
  constexpr auto kSilence = 2000ms;
  auto options = stream_client_options();
  options.read_timeout = kSilence;
  app.state.gateway.stream_client = std::make_shared<http::Client>(options);

  struct Drip {
    const char* name;
    std::string piece;  // written every `every`, `count` times
    std::chrono::milliseconds every;
    int count;
    bool alive;                // the stream outlives the drip and delivers the event after it
    std::size_t broken_items;  // error items for broken events: at least this many
  };
  // Twelve characters and 600 more, with no line feed, so the 600 bytes dripped from it stay
  // within the string and never complete a line.
  std::string line = "data: {\"n\":\"";
  line.append(600, 'x');
  const std::vector<Drip> drips = {
      {"a line one byte at a time", "", 50ms, 600, false, 0},
      // Three times the time-out of comments alone, as a tool call sends while it works.
      {"keep-alive comments", ": keep-alive\n\n", 400ms, 15, true, 0},
      {"bare comment lines", ":\n", 400ms, 15, true, 0},
      {"broken events", "data: {roto\n\n", 400ms, 15, true, 15},
  };
  for (const auto& drip : drips) {
    SCOPED_TRACE(drip.name);
    std::vector<StreamChunk> chunks;
    // Events for longer than the time-out, each well within it.
    for (int i = 0; i < 15; ++i) chunks.push_back({Reply::event(Json({{"n", i}}).dump()), 150ms});
    for (int i = 0; i < drip.count; ++i)
      chunks.push_back({drip.piece.empty() ? std::string(1, line[static_cast<std::size_t>(i)]) : drip.piece, drip.every});
    chunks.push_back({Reply::event(R"({"n":"after"})"), 100ms});
    Reply r = Reply::sse(std::move(chunks));
    // In the case that must time out the server does not close the connection by itself, so a
    // close cannot be mistaken for the time-out.
    r.stream_hang = !drip.alive;
    agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", r);

    auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
    stream.require_complete_lines();
    auto items = read_all(stream);
    // Fifteen numbered events, one closing item (the event after the drip or the time-out) and the
    // errors of the broken events.
    ASSERT_GE(items.size(), 16u + drip.broken_items);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(json_of(items[static_cast<std::size_t>(i)]), (Json{{"n", i}, {"type", "message"}}));
    // What lies between the numbered events and the last item may only be parse errors. With 16
    // items the loop does not run, which shows that comments yield no items.
    for (std::size_t i = 15; i + 1 < items.size(); ++i)
      EXPECT_NE(error_of(items[i]).detail().find("failed to parse SSE payload"), std::string::npos);
    if (drip.alive) {
      EXPECT_EQ(items.size(), 16u + drip.broken_items);
      EXPECT_EQ(json_of(items.back()), (Json{{"n", "after"}, {"type", "message"}}));
    } else {
      EXPECT_EQ(error_of(items.back()).detail(),
                "event source error: operation timed out: no complete line received for 2000 ms");
    }
    agent.release_hangs();
  }
}

TEST_F(Streams, CancellingAStreamThatIsStillWaitingForItsAnswer) {
  Reply r = Reply::sse({});
  r.hang = true;
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", r);
  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");

  // Cancels from another thread, because the reader is blocked. Waiting until the agent holds the
  // request makes sure that a read in progress is interrupted, not one that has yet to begin.
  std::thread canceller([&] {
    wait_until_hanging();
    stream.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto item = read_event_stream(stream);
  auto took = std::chrono::steady_clock::now() - started;
  // Joined before the checks and before the stream goes out of scope, since the thread uses the
  // stream by reference.
  canceller.join();
  EXPECT_FALSE(item) << "a cancelled stream just ends";
  EXPECT_TRUE(stream.cancelled());
  // The time includes the wait for the request to reach the agent, so the bound leaves room for
  // that polling besides the cancellation.
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(read_event_stream(stream));
  agent.release_hangs();
}

TEST_F(Streams, CancellingAnOpenStreamThroughItsStopToken) {
  Reply r = Reply::sse({{Reply::event(R"({"n":1})"), 0ms}});
  r.stream_hang = true;
  agent.on(Role::Gateway, "GET", "/v1/runs/r1/events", r);
  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
  std::stop_source stop;
  // The token has not been triggered yet, and the event passes through as usual. This read also
  // brings the stream past its headers, so the next one waits inside an open body.
  auto first = read_event_stream(stream, stop.get_token());
  ASSERT_TRUE(first);

  std::thread canceller([&] {
    wait_until_hanging();
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto item = read_event_stream(stream, stop.get_token());
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_FALSE(item);
  EXPECT_LT(took, 3s);
  // No token is given here: the stop has ended the stream itself, not just the read that was given
  // the token.
  EXPECT_FALSE(read_event_stream(stream));
  agent.release_hangs();
}

}  // namespace
}  // namespace kav
