// Run events to chat stream events, terminal events, status answers, and the polling
// loop's intervals, deadline, approval rule and endings on a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "commands/runs.hpp"
#include "core/command_error.hpp"

namespace kav::runs {
namespace {

Json J(const char* text) { return Json::parse(text); }

// Gathers the emitted events into one array and returns its text, so a single string comparison
// checks their number, order and content together. An empty list gives "[]".
std::string dump_all(const std::vector<Json>& events) {
  Json arr = Json::array();
  for (const auto& e : events) arr.push_back(e);
  return arr.dump();
}

// One row of the translation table: a run event as JSON text and the whole list it must turn into.
// The `what` text is printed on failure, because the rows share a single assertion.
struct TranslateCase {
  const char* what;
  const char* event;
  const char* expected;  // the emitted list, members in byte order
};

// The rows fix several rules. A pending steer is announced first, and only when the event ends the
// run (completed, failed, cancelled or interrupted). It is dropped when blank, yet otherwise
// passed on with its spaces. Events that end a run close with `done`. `event` wins over `type`
// when both are present, names must match in full, and anything unrecognised gives an empty list
// instead of an error.
TEST(RunTranslationTest, Table) {
  const std::vector<TranslateCase> cases = {
      {"delta", R"({"event":"message.delta","delta":"Ho"})", R"([{"delta":"Ho","type":"assistant.delta"}])"},
      {"delta by type, number", R"({"type":"message.delta","delta":5})", R"([{"delta":"","type":"assistant.delta"}])"},
      {"completed with steer", R"({"event":"run.completed","output":"Fin","pending_steer":"más corto"})",
       R"([{"text":"más corto","type":"steer.pending"},{"content":"Fin","type":"assistant.completed"},)"
       R"({"run_id":"run_1","type":"run.completed"},{"type":"done"}])"},
      {"blank steer adds nothing", R"({"event":"run.completed","output":"x","pending_steer":"   "})",
       R"([{"content":"x","type":"assistant.completed"},{"run_id":"run_1","type":"run.completed"},{"type":"done"}])"},
      {"steer kept untrimmed", R"({"event":"run.cancelled","pending_steer":" a "})",
       R"([{"text":" a ","type":"steer.pending"},{"type":"run.cancelled"},{"type":"done"}])"},
      {"steer on a tool event ignored", R"({"event":"tool.started","tool":"t","pending_steer":"x"})",
       R"([{"preview":null,"tool_name":"t","type":"tool.started"}])"},
      // Reported mid-run, the steer is still to be taken by the run: nothing tells the page.
      {"steer on a progress event mid-run", R"({"event":"run.progress","pending_steer":"x"})", "[]"},
      {"steer on a started run", R"({"event":"run.started","pending_steer":"x"})", "[]"},
      {"steer on a failed run", R"({"event":"run.failed","error":"e","pending_steer":"x"})",
       R"([{"text":"x","type":"steer.pending"},{"message":"e","type":"error"},{"type":"done"}])"},
      {"steer on an interrupted run", R"({"event":"run.interrupted","pending_steer":"x"})",
       R"([{"text":"x","type":"steer.pending"},{"type":"run.cancelled"},{"type":"done"}])"},
      {"interrupted", R"({"event":"run.interrupted"})", R"([{"type":"run.cancelled"},{"type":"done"}])"},
      {"failed without error", R"({"event":"run.failed"})", R"([{"message":"","type":"error"},{"type":"done"}])"},
      {"failed", R"({"event":"run.failed","error":"boom"})", R"([{"message":"boom","type":"error"},{"type":"done"}])"},
      {"tool completed with preview", R"({"event":"tool.completed","tool":"ls","preview":{"a":1}})",
       R"([{"preview":{"a":1},"tool_name":"ls","type":"tool.completed"}])"},
      {"tool with null preview", R"({"event":"tool.started","tool":"ls","preview":null})",
       R"([{"preview":null,"tool_name":"ls","type":"tool.started"}])"},
      {"reasoning", R"({"event":"reasoning.available","text":"pienso"})",
       R"([{"delta":"pienso","tool_name":"_thinking","type":"tool.progress"}])"},
      {"approval defaults", R"({"event":"approval.request","request_id":"r1","pattern_key":"k"})",
       R"([{"choices":["once","deny"],"command":"","description":"","pattern_keys":["k"],"request_id":"r1",)"
       R"("run_id":"run_1","type":"approval.request"}])"},
      {"approval null choices kept", R"({"event":"approval.request","choices":null})",
       R"([{"choices":null,"command":"","description":"","pattern_keys":[""],"request_id":"",)"
       R"("run_id":"run_1","type":"approval.request"}])"},
      {"approval given keys", R"({"event":"approval.request","pattern_keys":["a","b"],"command":"rm","description":"d"})",
       R"([{"choices":["once","deny"],"command":"rm","description":"d","pattern_keys":["a","b"],"request_id":"",)"
       R"("run_id":"run_1","type":"approval.request"}])"},
      {"approval responded", R"({"event":"approval.responded","request_id":"r1","choice":"once"})",
       R"([{"choice":"once","request_id":"r1","type":"approval.responded"}])"},
      {"event before type", R"({"event":"run.failed","type":"message.delta","error":"e"})",
       R"([{"message":"e","type":"error"},{"type":"done"}])"},
      {"gateway tool.progress", R"({"event":"tool.progress","delta":"x"})", "[]"},
      {"gateway done", R"({"type":"done"})", "[]"},
      {"no name", R"({"delta":"x"})", "[]"},
      {"name prefix only", R"({"event":"message.delta.v2","delta":"x"})", "[]"},
      {"not an object", R"("message.delta")", "[]"},
  };
  // The expected text is parsed and dumped again, so both sides get the same spacing and escaping.
  // The id "run_1" given here is where `run_id` in the completed and approval rows comes from, as
  // the input events carry none.
  for (const auto& c : cases) EXPECT_EQ(dump_all(emit_pending_steer(J(c.event), "run_1")), J(c.expected).dump()) << c.what;
}

// `run.interrupted` counts as not terminal here although it ends a run: the translation above
// turns it into `run.cancelled` and `done`, which are terminal.
TEST(RunTranslationTest, TerminalEvents) {
  for (const char* t : {"done", "error", "run.failed", "run.completed", "run.cancelled", "assistant.completed"})
    EXPECT_TRUE(is_terminal_event(Json{{"type", t}})) << t;
  for (const char* t : {"run.interrupted", "stream.end", "assistant.delta", "approval.request"})
    EXPECT_FALSE(is_terminal_event(Json{{"type", t}})) << t;
  // A bare string is no event even if its text is a terminal name, and a `type` that is not a
  // string must give false, not a type exception.
  EXPECT_FALSE(is_terminal_event(Json("done")));
  EXPECT_FALSE(is_terminal_event(J(R"({"type":1})")));
}

TEST(RunTranslationTest, EnvelopeAndName) {
  // The envelope spells its id `runId`, while the events inside spell theirs `run_id`. The dump
  // comparison holds both the spelling and the order of the two members.
  EXPECT_EQ(stream_envelope(simple_event("done"), "abc").dump(), R"({"event":{"type":"done"},"runId":"abc"})");
  EXPECT_EQ(stream_event_name("s-1"), "chat:stream:s-1");
}

// One row of the status table: the gateway's answer to a status request and the run event derived
// from it.
struct StatusCase {
  const char* what;
  const char* answer;
  const char* event;  // nullptr: none
};

// A status answer becomes a run event of the same shape as the translation table's inputs. A
// failure text is taken from `error` if it is a string, else from its `message`, else from the
// whole object as text with sorted keys; any other value, or none, gives "run failed". An approval
// event takes the members of `approval` and leaves the steer out, since the run is still going.
TEST(RunTranslationTest, StatusAnswers) {
  const std::vector<StatusCase> cases = {
      {"completed", R"({"status":"completed","output":"hola"})", R"({"event":"run.completed","output":"hola"})"},
      {"completed without output", R"({"status":"completed","output":3})", R"({"event":"run.completed","output":""})"},
      {"failed text", R"({"status":"failed","error":"x"})", R"({"event":"run.failed","error":"x"})"},
      {"failed object message", R"({"status":"failed","error":{"message":"m","code":1}})",
       R"({"event":"run.failed","error":"m"})"},
      {"failed object without message", R"({"status":"failed","error":{"z":1,"code":2}})",
       R"({"event":"run.failed","error":"{\"code\":2,\"z\":1}"})"},
      {"failed no error", R"({"status":"failed"})", R"({"event":"run.failed","error":"run failed"})"},
      {"failed numeric error", R"({"status":"failed","error":7})", R"({"event":"run.failed","error":"run failed"})"},
      {"cancelled", R"({"status":"cancelled"})", R"({"event":"run.cancelled"})"},
      {"interrupted with steer", R"({"status":"interrupted","pending_steer":"s"})",
       R"({"event":"run.interrupted","pending_steer":"s"})"},
      {"approval", R"({"status":"waiting_for_approval","approval":{"request_id":"r","command":"ls"},"pending_steer":"s"})",
       R"({"request_id":"r","command":"ls","event":"approval.request"})"},
      {"approval missing", R"({"status":"waiting_for_approval"})", nullptr},
      {"running", R"({"status":"running"})", nullptr},
      {"no status", R"({"output":"x"})", nullptr},
      {"not an object", R"([1])", nullptr},
  };
  for (const auto& c : cases) {
    // Answers that report nothing new, such as `running` or a waiting status without its approval,
    // give an empty optional, which is different from an event with empty fields.
    auto ev = status_to_run_event(J(c.answer));
    if (c.event == nullptr) {
      EXPECT_FALSE(ev.has_value()) << c.what;
    } else {
      // Stops the test here if there is no event, because the next line dereferences the optional.
      ASSERT_TRUE(ev.has_value()) << c.what;
      EXPECT_EQ(*ev, J(c.event)) << c.what;
    }
  }
}

// A scripted gateway for the polling loop: each call takes the next answer (the last
// repeats) and notes when it was asked, on the manual clock.
struct ScriptedStatus {
  // Must hold at least one entry before the first call: with an empty list the index computed in
  // `fetcher` would point at an element that does not exist.
  std::vector<std::function<Json()>> answers;
  // Times are counted from `start`, so the expected values can be written as plain multiples of
  // the polling interval.
  std::vector<std::chrono::milliseconds> asked_at;
  // Has to be set before the first call, since the fetcher reads it each time. Assigning `{}` to
  // the script clears it again.
  ManualClock* clock = nullptr;
  std::chrono::steady_clock::time_point start;
  std::size_t calls = 0;

  // The returned function keeps a pointer to this object, so the script must stay in place while
  // the loop runs. The stop token is ignored, which means a test that wants a cancelled request
  // has to throw by itself.
  RunStatusFetcher fetcher() {
    return [this](const std::string& path, std::stop_token) {
      EXPECT_EQ(path, "/v1/runs/run_1");
      // The time is noted before the answer is produced, so calls that end in an exception are
      // recorded too.
      asked_at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - start));
      // The index is held at the last entry: with two answers, calls 0, 1, 2 and 3 use entries 0,
      // 1, 1 and 1.
      auto& f = answers[std::min(calls, answers.size() - 1)];
      // Counted before the answer runs, because an answer may throw and that call still has to
      // show in `calls`.
      ++calls;
      return f();
    };
  }
};

// The text is parsed once, when the script is built, and each call returns a copy, so a repeated
// answer is the same every time.
std::function<Json()> answer(const char* text) {
  return [j = J(text)] { return j; };
}
std::function<Json()> failure(CommandError e) {
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void, which does not fit a function returning Json.
  return [e]() -> Json { throw e; };
}

// Holds what one run of the polling loop needs and collects what it emits. GoogleTest builds a new
// fixture for each test, but a test that polls more than once has to reset the members itself.
struct PollFixture : ::testing::Test {
  ManualClock clock;
  ScriptedStatus script;
  std::vector<Json> emitted;
  std::stop_source stop;

  // Sets the clock and the start time right before polling, so tests may replace `script` freely
  // beforehand and `asked_at` begins at zero for this run.
  PollResult poll() {
    script.clock = &clock;
    script.start = clock.steady_now();
    return poll_run_status(script.fetcher(), clock, "run_1", stop.get_token(),
                           [this](const Json& e) { emitted.push_back(e); });
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : emitted) out.push_back(e["type"].get<std::string>());
    return out;
  }
};

// The loop waits before it asks, including the first time: three answers are fetched at 1.5, 3 and
// 4.5 s, not at 0, 1.5 and 3 s. The two running answers emit nothing.
TEST_F(PollFixture, CompletesAfterRunningWithSteer) {
  script.answers = {answer(R"({"status":"running"})"), answer(R"({"status":"running"})"),
                    answer(R"({"status":"completed","output":"ok","pending_steer":"s"})")};
  EXPECT_EQ(poll(), PollResult::Terminal);
  EXPECT_EQ(types(), (std::vector<std::string>{"steer.pending", "assistant.completed", "run.completed", "done"}));
  using std::chrono::milliseconds;
  EXPECT_EQ(script.asked_at, (std::vector<milliseconds>{milliseconds(1500), milliseconds(3000), milliseconds(4500)}));
}

TEST_F(PollFixture, FailedRunIsTerminalFailed) {
  script.answers = {answer(R"({"status":"failed","error":{"message":"sin cuota"}})")};
  // A failed run has its own result, so the caller can tell it from one that completed or was
  // cancelled without looking at the events.
  EXPECT_EQ(poll(), PollResult::TerminalFailed);
  EXPECT_EQ(emitted[0], J(R"({"message":"sin cuota","type":"error"})"));
}

// The only answer repeats without end, so nothing but the deadline can stop the loop. Giving up
// emits no event, not even `done`; the caller learns of it from the result.
TEST_F(PollFixture, GivesUpAtTheDeadline) {
  script.answers = {answer(R"({"status":"running"})")};
  EXPECT_EQ(poll(), PollResult::GivenUp);
  EXPECT_TRUE(emitted.empty());
  // 2100 s / 1.5 s = 1400 requests, none started after the deadline.
  EXPECT_EQ(script.calls, 1400u);
  // The last request falls exactly on the deadline, 1400 × 1.5 s = 2100 s. A loop that refused to
  // ask at the limit itself would stop at 1399.
  EXPECT_EQ(script.asked_at.back(), std::chrono::milliseconds(2100000));
}

// The id becomes the last segment of the request path, where an empty text or a dot segment would
// address something other than a run. The scripted answer is a completed run, so a single request
// would show up as a terminal result with events.
TEST_F(PollFixture, RunIdThatIsNoPathSegmentIsNeverAsked) {
  script.clock = &clock;
  script.answers = {answer(R"({"status":"completed","output":"ok"})")};
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(poll_run_status(script.fetcher(), clock, id, stop.get_token(), [this](const Json& e) { emitted.push_back(e); }),
              PollResult::GivenUp)
        << "'" << id << "'";
  }
  EXPECT_EQ(script.calls, 0u);
  EXPECT_TRUE(emitted.empty());
}

// Failures that asking again cannot cure (404, missing or refused credentials, bad configuration)
// end the loop at once; a 500, an unreachable gateway, a timeout or an internal error is retried
// on the next pass.
TEST_F(PollFixture, EndingFailuresAndRetriedFailures) {
  struct Case {
    CommandError error;
    bool gives_up;
  };
  const std::vector<Case> cases = {
      {CommandError::gateway_response(404, "nope"), true},
      {CommandError::unauthorized(), true},
      {CommandError::missing_api_key(), true},
      {CommandError::invalid_config("x"), true},
      {CommandError::gateway_response(500, "x"), false},
      {CommandError::gateway_unreachable("refused"), false},
      {CommandError::timeout(30000), false},
      {CommandError::internal("x"), false},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so the call count, times and events of the previous case must
    // go before the next one is polled.
    script = {};
    emitted.clear();
    // The second answer tells the two outcomes apart: it is reached only when the loop survives
    // the failure, and then ends it as cancelled after two calls.
    script.answers = {failure(c.error), answer(R"({"status":"cancelled"})")};
    auto result = poll();
    if (c.gives_up) {
      EXPECT_EQ(result, PollResult::GivenUp) << c.error.debug();
      EXPECT_EQ(script.calls, 1u);
    } else {
      EXPECT_EQ(result, PollResult::Terminal) << c.error.debug();
      EXPECT_EQ(script.calls, 2u);
      EXPECT_EQ(types(), (std::vector<std::string>{"run.cancelled", "done"}));
    }
  }
}

TEST_F(PollFixture, ApprovalRepeatsAtMostEveryTenSeconds) {
  // r1 for 30 passes (45 s), then r2 once, then completed.
  for (int i = 0; i < 30; ++i)
    script.answers.push_back(answer(R"({"status":"waiting_for_approval","approval":{"request_id":"r1"}})"));
  // This is pass 31, at 46.5 s, just 3 s after r1 was last repeated at 43.5 s. It is still passed
  // on, so the ten-second limit applies to repeats of one id and not to approvals as a whole.
  script.answers.push_back(answer(R"({"status":"waiting_for_approval","approval":{"request_id":"r2"}})"));
  script.answers.push_back(answer(R"({"status":"completed"})"));
  EXPECT_EQ(poll(), PollResult::Terminal);
  std::vector<std::string> ids;
  for (const auto& e : emitted)
    if (e["type"] == "approval.request") ids.push_back(e["request_id"].get<std::string>());
  // r1 at 1.5 s, then first pass at least 10 s later: 12 s, 22.5 s, 33 s, 43.5 s; r2 at once.
  EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r1", "r1", "r1", "r1", "r2"}));
}

// A request without an id gets no immediate event as r1 does above: it is held back like a repeat,
// with the ten seconds counted from the start of polling.
TEST_F(PollFixture, ApprovalWithoutIdWaitsTenSeconds) {
  for (int i = 0; i < 7; ++i)
    script.answers.push_back(answer(R"({"status":"waiting_for_approval","approval":{"command":"x"}})"));
  // Answered at 12 s, long before another ten seconds have gone by, so just one approval event can
  // appear.
  script.answers.push_back(answer(R"({"status":"cancelled"})"));
  EXPECT_EQ(poll(), PollResult::Terminal);
  // passes at 1.5 … 10.5 s are within 10 s of the start; the 7th (10.5 s) is not.
  EXPECT_EQ(types(), (std::vector<std::string>{"approval.request", "run.cancelled", "done"}));
}

TEST_F(PollFixture, StopBeforeOrDuringAPass) {
  // The stop is already set when polling begins, so the loop must notice it before its first
  // request, even though the waiting answer would complete the run.
  stop.request_stop();
  script.answers = {answer(R"({"status":"completed"})")};
  EXPECT_EQ(poll(), PollResult::Cancelled);
  EXPECT_EQ(script.calls, 0u);

  // A stop that arrives while the status request is in flight cancels it.
  stop = std::stop_source();
  script = {};
  // Plays both sides of an aborted request: it sets the stop, then throws as the interrupted call
  // would. An internal error alone is retried, so the `Cancelled` result shows that the stop is
  // given precedence over the failure.
  script.answers = {[this]() -> Json {
    stop.request_stop();
    throw CommandError::internal("request cancelled");
  }};
  EXPECT_EQ(poll(), PollResult::Cancelled);
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace kav::runs
