// send_message and its run task against the fake agent: the normal run, the cut stream
// and polling, the image fallback, stops (while streaming, posting and polling), a newer
// send, failures, the notice, steering and resumption after a restart.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock.hpp"
#include "commands/chat.hpp"
#include "commands/runs.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_chat.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::FakeAgent;

// A clock whose sleeps wait for the test's permission (or a stop), so a test can act
// while a task is between two polls. Time itself is virtual.
class GatedClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    std::lock_guard l(mu_);
    return wall_;
  }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard l(mu_);
    return steady_;
  }
  // Registers the caller as waiting, then blocks until a permit, the open gate or a stop.
  // Permission moves both virtual clocks on by `d` without real delay. Returns true only for a
  // sleep that was allowed and not stopped, so a task can take false as its sign to end.
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
    std::unique_lock l(mu_);
    ++waiting_;
    // wait_for_sleepers shares this condition variable and has to see the new count.
    cv_.notify_all();
    // This overload returns the predicate's value when a stop arrives. A stop with no permit
    // therefore gives false and leaves the time alone, while a stop together with a permit still
    // uses the permit and moves the clock, and the last line returns false.
    const bool allowed = cv_.wait(l, stop, [&] { return open_ || permits_ > 0; });
    --waiting_;
    if (!allowed) return false;
    // A permit is good for one sleep. Once the gate is open, permits no longer count and are not
    // used up.
    if (!open_) --permits_;
    wall_ += d;
    steady_ += d;
    return !stop.stop_requested();
  }
  // Permits add up and may be given before anyone sleeps, so a test can decide beforehand how many
  // pauses pass.
  void allow(int n) {
    std::lock_guard l(mu_);
    permits_ += n;
    cv_.notify_all();
  }
  // There is no way to close the gate again: from here on, sleeps return at once.
  void open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Real-time wait until `n` sleepers are held at the gate.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = 5s) {
    // Returns false on time-out. A sleeper that finds a permit passes without releasing the mutex,
    // so it is never counted here; a test that allowed one pause is woken by the next one.
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  // The _any variant is required, as std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any cv_;
  int permits_ = 0;
  int waiting_ = 0;
  bool open_ = false;
  // 56 times 365 days after the epoch. The start must be well above zero, so that ages such as
  // now() - 3 * 3600 stay positive.
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::time_point{} + 24h * 365 * 56;
  std::chrono::steady_clock::time_point steady_{};
};

// Notices arrive from the run tasks while the test reads them, hence the mutex. all() returns a
// copy, so the caller can go on using it without the lock.
class FakeNotifier final : public Notifier {
 public:
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard l(mu);
    shown.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard l(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
};

class FakeFocus final : public WindowFocus {
 public:
  // Atomic because the test sets it while a run task may be reading it.
  std::atomic<bool> focused{false};
  bool any_window_focused() override { return focused.load(); }
  void show_main_window() override {}
};

// The texts a page would pass along: the body is for a reply without text, the error body for a
// failed run. Sends that leave them out get no notice.
const Json kAvisos = Json::parse(R"({"titulo":"Kav","cuerpo":"Respuesta lista","cuerpo_error":"La tarea falló"})");

// Connects a fake agent, an app that talks to it and a dispatcher with the chat commands. Tests
// send messages whose bracketed marker, such as [corte] or [colgado], picks the agent's behaviour,
// then compare the emitted events, the store file, the stream registry and the requests the agent
// received.
class RunTaskTest : public ::testing::Test {
 protected:
  // The scenarios are installed on the agent and the app is given its address, so `agent` has to
  // be declared before `chat` and `app`. The fake notifier and focus are already built when the
  // body runs, as member initialisers come first.
  RunTaskTest() : chat(test::install_chat_scenarios(agent)), app(&agent), dispatcher(app.state) {
    register_chat_commands(dispatcher);
    app.services->notifier = notifier;
    app.services->windows = focus;
  }
  // Lets go of whatever could still hold a task, the gate and then the agent's hanging replies,
  // and waits for the tasks to end. Members are destroyed after this body, so a task still running
  // then would use dead objects. `gated` is null unless the test asked for it.
  ~RunTaskTest() override {
    if (gated) gated->open();
    agent.release_hangs();
    app.services->tasks->wait_idle(10s);
  }

  // Call it before the command whose pauses are to be held.
  void use_gated_clock() {
    gated = std::make_shared<GatedClock>();
    app.services->clock = gated;
  }

  // Members of `extra` are laid over the two basic arguments and win on equal names. Returns the
  // run id that marks this send's events, or an empty string after a recorded failure.
  std::string send(const std::string& session, const std::string& message, Json extra = Json::object()) {
    Json args = {{"sessionId", session}, {"message", message}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    auto reply = dispatcher.call("send_message", args);
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    return reply.ok ? reply.value.get<std::string>() : std::string();
  }
  // A failed ASSERT inside a helper leaves only the helper, so the test's own checks still run
  // afterwards.
  void wait_idle() { ASSERT_TRUE(app.services->tasks->wait_idle(20s)); }

  // Events of a session's stream, optionally only those of one runId.
  std::vector<Json> events(const std::string& session, const std::string& run_id = {}) const {
    // Payloads have the form {"runId", "event"}. This returns the inner events in order, and the
    // filter separates two sends that share one session's stream.
    std::vector<Json> out;
    for (const auto& p : app.events->payloads("chat:stream:" + session))
      if (run_id.empty() || p["runId"] == run_id) out.push_back(p["event"]);
    return out;
  }
  std::vector<std::string> types(const std::string& session, const std::string& run_id = {}) const {
    std::vector<std::string> out;
    for (const auto& e : events(session, run_id)) out.push_back(e["type"].get<std::string>());
    return out;
  }
  // Real-time wait for an event type on a session's stream.
  bool wait_for_event(const std::string& session, const std::string& type, std::chrono::milliseconds timeout = 5s) {
    // Uses the real steady clock, not the app's, because the tasks run on real threads and virtual
    // time may stand still.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& t : types(session))
        if (t == type) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  SortedJson store() const {
    // A missing file reads as an empty object, so contains() is simply false before the first
    // record.
    std::ifstream in(app.services->data_dir / "runs_en_curso.json");
    if (!in) return SortedJson::object();
    return SortedJson::parse(in);
  }
  std::vector<std::string> streaming() { return runs::streams_en_marcha(*app.state.chat_streams); }

  // Declared first and so destroyed last: the agent outlives the app and the backend that use it.
  FakeAgent agent;
  test::FakeChatBackend chat;
  test::TestApp app;
  Dispatcher dispatcher;
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
  std::shared_ptr<GatedClock> gated;
};

// Builds an expected list of event types around n deltas: with_deltas({"a"}, 2, {"b"}) gives a,
// assistant.delta, assistant.delta, b.
std::vector<std::string> with_deltas(std::vector<std::string> head, std::size_t n, std::vector<std::string> tail) {
  for (std::size_t i = 0; i < n; ++i) head.push_back("assistant.delta");
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(RunTaskTest, NormalRunInOrderWithNotice) {
  // Two ids are involved from here on. The one returned marks the events sent to the page, while
  // the gateway gives the run its own.
  const std::string run_id = send("s1", "hola", {{"avisos", kAvisos}, {"settings", {{"system_message", "breve"}}}});
  wait_idle();

  const std::string reply = test::FakeChatBackend::reply_for("hola");
  // The reply has eleven words, the last being the message itself, and comes as one delta per
  // word.
  const std::size_t words = 11;
  EXPECT_EQ(types("s1"), with_deltas({"tool.progress", "tool.started", "tool.completed"}, words,
                                     {"assistant.completed", "run.completed", "done", "stream.end"}));
  for (const auto& p : app.events->payloads("chat:stream:s1")) EXPECT_EQ(p["runId"], run_id);
  auto evs = events("s1");
  // Counted from the end, where the order is assistant.completed, run.completed, done, stream.end.
  EXPECT_EQ(evs[evs.size() - 4]["content"], reply);
  // The inner run_id is the gateway's, unlike the outer runId checked above.
  EXPECT_EQ(evs[evs.size() - 3]["run_id"], chat.runs().at(0).id);

  ASSERT_EQ(chat.run_requests().size(), 1u);
  // The system message travels as `instructions`. The keys come out in alphabetical order, so the
  // whole body can be compared as one string.
  EXPECT_EQ(chat.run_requests()[0].dump(), R"({"input":"hola","instructions":"breve","session_id":"s1"})");
  // By the end of the task both traces of the run must be gone: its entry in the store file and
  // its slot in the registry.
  EXPECT_FALSE(store().contains("s1"));
  EXPECT_TRUE(streaming().empty());
  // No polling after a terminal event.
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + chat.runs()[0].id), 0u);

  auto shown = notifier->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Kav");
  // The reply has two sentences, the most a summary keeps, so the notice shows it whole.
  EXPECT_EQ(shown[0].second, "Hola, soy el agente de prueba. He leído tu mensaje: hola");

  // The same run while a window has focus shows nothing; without texts neither.
  focus->focused = true;
  send("s2", "hola", {{"avisos", kAvisos}});
  wait_idle();
  // Reset before the third send, so that its silence can only come from the missing texts.
  focus->focused = false;
  send("s3", "hola");
  wait_idle();
  EXPECT_EQ(notifier->all().size(), 1u);
}

// The stream breaks after two deltas with no terminal event. Polling then has to produce the same
// closing events as an unbroken stream, with the full reply in assistant.completed, so the page
// need not know which way the run ended.
TEST_F(RunTaskTest, CutStreamFallsBackToPolling) {
  send("s1", "[corte] hola", {{"avisos", kAvisos}});
  wait_idle();
  EXPECT_EQ(types("s1"), with_deltas({}, 2, {"assistant.completed", "run.completed", "done", "stream.end"}));
  const std::string id = chat.runs().at(0).id;
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + id), 2u);  // "running", then "completed"
  EXPECT_FALSE(store().contains("s1"));
  ASSERT_EQ(notifier->all().size(), 1u);
}

// An event stream that only drips bytes (no event ever completes) counts as silent after
// the read time-out, and the run is finished by polling like a cut one.
TEST_F(RunTaskTest, AStreamDrippingBytesFallsBackToPolling) {
  auto options = stream_client_options();
  // Only the time-out differs from the options the app uses for streams.
  options.read_timeout = 2000ms;
  app.state.gateway.stream_client = std::make_shared<http::Client>(options);
  // Built after the client was replaced, so that its commands start from the changed state instead
  // of the fixture's.
  Dispatcher d(app.state);
  register_chat_commands(d);
  // One complete event comes first and accounts for the single delta expected below.
  std::vector<test::StreamChunk> chunks = {{test::Reply::event(R"({"event":"message.delta","delta":"Hola "})")}};
  // There is no line end, so this event never completes, however many bytes arrive.
  const std::string line = "data: {\"event\":\"message.delta\",\"delta\":\"" + std::string(2000, 'x');
  // About 2040 bytes at 50 ms each take some 102 seconds. Gaps that short would never trip a limit
  // on the silence between bytes, and the 60 second wait below runs out before the bytes do, so
  // the test passes only if completed events are what counts.
  for (char c : line) chunks.push_back({std::string(1, c), 50ms});
  test::Reply drip = test::Reply::sse(std::move(chunks));
  drip.stream_hang = true;
  agent.on(test::Role::Gateway, "GET", "/v1/runs/*/events", drip);

  ASSERT_TRUE(d.call("send_message", {{"sessionId", "s1"}, {"message", "[corte] hola"}, {"avisos", kAvisos}}).ok);
  ASSERT_TRUE(wait_for_event("s1", "stream.end", 60s)) << ::testing::PrintToString(types("s1"));
  wait_idle();
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"assistant.delta", "assistant.completed", "run.completed", "done",
                                                   "stream.end"}));
  // The polled reply is complete, although only "Hola " was streamed.
  EXPECT_EQ(events("s1")[1]["content"], test::FakeChatBackend::reply_for("[corte] hola"));
  EXPECT_GE(agent.count("GET", "/v1/runs/" + chat.runs().at(0).id), 1u);
  EXPECT_FALSE(store().contains("s1"));
  ASSERT_EQ(notifier->all().size(), 1u);
  EXPECT_NE(notifier->all()[0].second, "La tarea falló");
  agent.release_hangs();
}

// A tool call that keeps the agent busy three times the silence limit, with only keep-alive
// comments meanwhile: the run keeps streaming, on the gateway run (no poll, the tool's events
// in their place) and on the image fallback (no "connection lost").
TEST_F(RunTaskTest, KeepAliveCommentsDuringALongToolCallKeepTheRunStreaming) {
  auto options = stream_client_options();
  // The tool call in the message lasts 4500 ms, three times this limit.
  options.read_timeout = 1500ms;
  app.state.gateway.stream_client = std::make_shared<http::Client>(options);
  Dispatcher d(app.state);
  register_chat_commands(d);
  const std::string message = "Prepara el informe [herramienta-larga:4500]";

  ASSERT_TRUE(d.call("send_message", {{"sessionId", "s1"}, {"message", message}, {"avisos", kAvisos}}).ok);
  ASSERT_TRUE(wait_for_event("s1", "stream.end", 30s)) << ::testing::PrintToString(types("s1"));
  wait_idle();
  // Ten fixed words of the reply plus the four of the message it repeats.
  const std::size_t words = 14;
  EXPECT_EQ(types("s1"), with_deltas({"tool.started", "tool.completed"}, words,
                                     {"assistant.completed", "run.completed", "done", "stream.end"}));
  // A status request would mean that the silence limit had fired in spite of the comments.
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + chat.runs().at(0).id), 0u) << "the run went over to polling";
  ASSERT_EQ(notifier->all().size(), 1u);
  EXPECT_EQ(notifier->all()[0].second, test::FakeChatBackend::reply_for(message));

  // The image sends the second message down the other path, the session chat stream, which has to
  // honour keep-alive comments as well. That path has no run.completed event.
  Json attachments = Json::parse(R"([{"name":"a.png","mime_type":"image/png","base64":"AAAA"}])");
  ASSERT_TRUE(d.call("send_message", {{"sessionId", "s2"}, {"message", message}, {"attachments", attachments}}).ok);
  ASSERT_TRUE(wait_for_event("s2", "stream.end", 30s)) << ::testing::PrintToString(types("s2"));
  wait_idle();
  EXPECT_EQ(types("s2"), with_deltas({"tool.started", "tool.completed"}, 3, {"assistant.completed", "done", "stream.end"}));
}

// The notice follows the run's last word: an error the run recovered from (the agent
// unreachable for a minute, then back) does not make a completed run a failed one.
TEST(ReplyTrackerTest, TheLastOutcomeDecidesTheNotice) {
  const auto textos = ArgReader<TextosDeAviso>::read(kAvisos);
  auto delta = [](const char* t) { return Json{{"type", "assistant.delta"}, {"delta", t}}; };
  auto completed = [](const char* t) { return Json{{"type", "assistant.completed"}, {"content", t}}; };
  const Json error = {{"type", "error"}, {"message", runs::kAgentUnreachableText}};
  const Json done = {{"type", "done"}};
  const Json run_completed = {{"type", "run.completed"}, {"run_id", "r"}};
  const Json cancelled = {{"type", "run.cancelled"}};
  // `body` is the expected notice text; nullopt stands for no notice.
  struct Case {
    const char* name;
    std::vector<Json> events;
    std::optional<std::string> body;
  };
  // An error counts only until a later event settles the run. In the first row assistant.completed
  // also replaces the streamed "Hola." with its own content; in the second there is no such event,
  // so the text comes from the deltas. `done` settles nothing, which is why an error followed only
  // by `done` remains a failure.
  const std::vector<Case> cases = {
      {"error, then completed", {delta("Hola."), error, completed("Hola y adiós."), run_completed, done}, "Hola y adiós."},
      {"error, then only run.completed", {delta("Hola."), error, run_completed, done}, "Hola."},
      {"error at the end", {delta("Hola."), error, done}, "La tarea falló"},
      {"completed, then an error", {completed("Hola."), error}, "La tarea falló"},
      {"error, then cancelled", {delta("Hola."), error, cancelled, done}, std::nullopt},
      {"completed", {delta("Hola "), delta("mundo.")}, "Hola mundo."},
  };
  for (const auto& c : cases) {
    chat::ReplyTracker tracker;
    for (const auto& e : c.events) tracker.track(e);
    // The second argument is fixed at completed and the window is unfocused, so the tracker's text
    // and outcome alone decide the result.
    EXPECT_EQ(aviso::resumir_para_aviso(tracker.text, aviso::kCompletado, tracker.outcome, false, textos), c.body)
        << c.name;
  }
}

TEST_F(RunTaskTest, ImageRefusalGoesThroughTheSessionChatStream) {
  Json attachments = Json::parse(R"([{"name":"a.png","mime_type":"image/png","base64":"AAAA"}])");
  send("s1", "¿qué ves?", {{"attachments", attachments}});
  wait_idle();
  // The normal run is tried once with the image in its input. Only after the gateway refuses it
  // does the message go to the chat stream.
  ASSERT_EQ(chat.run_requests().size(), 1u);
  EXPECT_EQ(chat.run_requests()[0]["input"][0]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");
  auto bodies = chat.chat_stream_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The data URL is put together from the attachment's mime_type and base64 members.
  EXPECT_EQ(bodies[0]["images"], Json::array({"data:image/png;base64,AAAA"}));
  EXPECT_EQ(bodies[0]["message"], "¿qué ves?");
  // Passed on unchanged, then the end.
  EXPECT_EQ(types("s1"), with_deltas({}, 3, {"assistant.completed", "done", "stream.end"}));
  EXPECT_EQ(events("s1")[0].dump(), R"({"delta":"Veo ","type":"assistant.delta"})");
  // No run was created, so there is nothing to poll, to stop or to leave in the store.
  EXPECT_TRUE(chat.runs().empty());
  EXPECT_FALSE(store().contains("s1"));
}

TEST_F(RunTaskTest, StopWhileStreaming) {
  send("s1", "[colgado] hola", {{"avisos", kAvisos}});
  // Waiting for a delta makes sure the run has its id and is recorded; a stop before that is
  // another case, tested below.
  ASSERT_TRUE(wait_for_event("s1", "assistant.delta"));
  EXPECT_TRUE(store().contains("s1"));
  auto stop = dispatcher.call("stop_stream", {{"sessionId", "s1"}});
  EXPECT_EQ(stop.value, true);
  wait_idle();
  // A stopped send ends with run.cancelled and no stream.end after it.
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"assistant.delta", "run.cancelled"}));
  // The agent was told to stop as well; closing the stream on this side is not enough.
  EXPECT_TRUE(chat.runs().at(0).stopped);
  EXPECT_FALSE(store().contains("s1"));
  EXPECT_TRUE(streaming().empty());
  // Notice texts were given, but a run the user stopped is a silent outcome.
  EXPECT_TRUE(notifier->all().empty());
}

TEST_F(RunTaskTest, StopWhilePostingStillStopsTheRun) {
  send("s1", "[lento] hola");
  // The request has arrived but its answer is still on the way, so the stop comes while the run id
  // is unknown.
  ASSERT_TRUE(agent.wait_for_count("POST", "/v1/runs", 1));
  EXPECT_EQ(dispatcher.call("stop_stream", {{"sessionId", "s1"}}).value, true);
  wait_idle();
  ASSERT_EQ(chat.runs().size(), 1u);
  // The task has to wait for the id even though it was stopped. Without it the run would go on at
  // the agent with nobody following it.
  EXPECT_TRUE(chat.runs()[0].stopped);
  EXPECT_EQ(types("s1"), std::vector<std::string>{"run.cancelled"});
  // The event stream is not even opened for a run that is already stopped.
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + chat.runs()[0].id + "/events"), 0u);
  EXPECT_FALSE(store().contains("s1"));
  EXPECT_TRUE(streaming().empty());
}

TEST_F(RunTaskTest, StopWhilePolling) {
  use_gated_clock();
  gated->allow(1);  // one pause passes: one status request, then held at the next pause
  send("s1", "[sin-fin] hola");
  ASSERT_TRUE(agent.wait_for_count("GET", "/v1/runs/run_000001", 1));
  // Together with the request count, this shows the task asleep between two polls and not in the
  // middle of a request.
  ASSERT_TRUE(gated->wait_for_sleepers(1));
  EXPECT_EQ(dispatcher.call("stop_stream", {{"sessionId", "s1"}}).value, true);
  wait_idle();
  EXPECT_EQ(types("s1"), std::vector<std::string>{"run.cancelled"});
  EXPECT_TRUE(chat.runs().at(0).stopped);
  // The stop wakes the held sleep and no further status request follows.
  EXPECT_EQ(agent.count("GET", "/v1/runs/run_000001"), 1u);
  EXPECT_FALSE(store().contains("s1"));
}

TEST_F(RunTaskTest, PollingGivesUpWhenTheRunIsLost) {
  send("s1", "[perdido] hola", {{"avisos", kAvisos}});
  wait_idle();
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"error", "stream.end"}));
  // A run the agent no longer knows cannot be finished, so the page gets the connection-lost text
  // and then the end of the stream.
  EXPECT_EQ(events("s1")[0]["message"], runs::kConnectionLostText);
  EXPECT_EQ(agent.count("GET", "/v1/runs/run_000001"), 2u);  // "running", then 404
  ASSERT_EQ(notifier->all().size(), 1u);
  EXPECT_EQ(notifier->all()[0].second, "La tarea falló");
  EXPECT_FALSE(store().contains("s1"));
}

TEST_F(RunTaskTest, ApprovalDecidedWhilePolling) {
  use_gated_clock();
  // One pause passes, so the status is read once while the approval is still pending.
  gated->allow(1);
  send("s1", "[aprobacion] hola");
  ASSERT_TRUE(agent.wait_for_count("GET", "/v1/runs/run_000001", 1));
  ASSERT_TRUE(gated->wait_for_sleepers(1));
  // Decided while the task is held at its second pause, so the next poll is the first to see the
  // run go on.
  gateway_post_action(app.state, "/v1/runs/run_000001/approval", {{"choice", "once"}, {"request_id", "apr_1"}});
  gated->open();
  wait_idle();
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"assistant.delta", "approval.request", "approval.request",
                                                   "assistant.completed", "run.completed", "done", "stream.end"}));
  // Index 2 is the second approval.request. It has to carry what the page needs to show the
  // question: the choices, the pattern and the gateway's run id.
  auto approval = events("s1")[2];
  EXPECT_EQ(approval["choices"], Json::array({"once", "session", "deny"}));
  EXPECT_EQ(approval["pattern_keys"], Json::array({"rm"}));
  EXPECT_EQ(approval["run_id"], "run_000001");
}

// The second send takes over the session's slot. The first task must still stop its own run at the
// agent but may not emit anything more, not even run.cancelled, because the page would take it for
// the newer run's event.
TEST_F(RunTaskTest, SecondSendSilencesTheFirst) {
  const std::string first = send("s1", "[colgado] uno");
  ASSERT_TRUE(wait_for_event("s1", "assistant.delta"));
  const std::string second = send("s1", "[colgado] dos");
  ASSERT_NE(first, second);
  // The first task stops its run, says nothing more and ends; the second goes on.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Two conditions, since the tasks run side by side: the first one has ended and the second has
  // said something.
  while ((app.services->tasks->running() > 1 || types("s1", second).empty()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.services->tasks->running(), 1u);
  EXPECT_TRUE(chat.run("run_000001")->stopped);
  EXPECT_FALSE(chat.run("run_000002")->stopped);
  EXPECT_EQ(types("s1", first), std::vector<std::string>{"assistant.delta"});
  // The first task's cleanup names run_000001, which no longer matches the entry, so the newer
  // record survives it.
  EXPECT_EQ(store()["s1"]["run"], "run_000002");
  EXPECT_EQ(streaming(), std::vector<std::string>{"s1"});

  dispatcher.call("stop_stream", {{"sessionId", "s1"}});
  wait_idle();
  EXPECT_EQ(types("s1", second), (std::vector<std::string>{"assistant.delta", "run.cancelled"}));
  EXPECT_EQ(types("s1", first), std::vector<std::string>{"assistant.delta"});
  EXPECT_FALSE(store().contains("s1"));
  EXPECT_TRUE(streaming().empty());
}

TEST_F(RunTaskTest, FailuresBeforeFollowing) {
  // Of these three sends only this one carries notice texts, hence the single notice checked
  // below.
  send("a", "[sin-id] hola", {{"avisos", kAvisos}});
  send("b", "[permiso] hola");
  send("d", "[sin-id-largo] hola");
  wait_idle();
  EXPECT_EQ(events("a").size(), 1u);
  // A failure before the run is followed gives one error event and no stream.end. The agent's
  // answer is quoted in the message to show what came back.
  EXPECT_EQ(events("a")[0].dump(),
            R"({"message":"internal error: /v1/runs no devolvió run_id: {\"status\":\"started\"}","type":"error"})");
  ASSERT_EQ(events("b").size(), 1u);
  ASSERT_EQ(events("d").size(), 1u);
  const auto largo = events("d")[0]["message"].get<std::string>();
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(largo.rfind("internal error: /v1/runs no devolvió run_id: {\"status\":\"xxx", 0), 0u) << largo.substr(0, 200);
  // The quoted answer is shortened, so a long body cannot flood the page.
  EXPECT_LT(largo.size(), 700u);
  EXPECT_EQ(events("b")[0]["type"], "error");
  EXPECT_EQ(events("b")[0]["message"].get<std::string>().rfind("gateway returned 409: ", 0), 0u);
  ASSERT_EQ(notifier->all().size(), 1u);
  EXPECT_EQ(notifier->all()[0].second, "La tarea falló");
  EXPECT_TRUE(streaming().empty());

  // Removed only after the earlier sends have finished, as they need the key.
  app.keyring->remove("kav-api-key");
  send("c", "hola");
  wait_idle();
  ASSERT_EQ(events("c").size(), 1u);
  EXPECT_EQ(events("c")[0]["message"], "no gateway API key available — log in again or check the connection");
}

TEST_F(RunTaskTest, FailedRunThroughTheStream) {
  send("s1", "[fallo] hola", {{"avisos", kAvisos}});
  wait_idle();
  // The stream itself reports the failure, so `done` and stream.end follow the error, unlike in
  // the failures before following.
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"assistant.delta", "error", "done", "stream.end"}));
  EXPECT_EQ(events("s1")[1]["message"], "el modelo no respondió");
  ASSERT_EQ(notifier->all().size(), 1u);
  EXPECT_EQ(notifier->all()[0].second, "La tarea falló");
}

TEST_F(RunTaskTest, SendLimitsRejectBeforeAnything) {
  // These refusals come from the command itself, before a task exists. A limit is reported as an
  // object with a kind, so the page can tell it from the plain text of a bad argument.
  auto reply = dispatcher.call("send_message", {{"sessionId", "s"}, {"message", std::string(32001, 'a')}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value.dump(), R"({"kind":"send_limit","message":"client_send_limit"})");
  reply = dispatcher.call("send_message", {{"sessionId", "s"},
                                           {"message", "hola"},
                                           {"settings", {{"system_message", std::string(32001, 'a')}}}});
  EXPECT_EQ(reply.value["kind"], "send_limit");
  // The six elements are not even attachment objects; their number alone is enough for the
  // refusal.
  reply = dispatcher.call("send_message",
                          {{"sessionId", "s"}, {"message", "x"}, {"attachments", {"a", "b", "c", "d", "e", "f"}}});
  EXPECT_EQ(reply.value["kind"], "send_limit");
  reply = dispatcher.call("send_message", {{"sessionId", "s"}, {"message", "x"}, {"avisos", {"a", "b"}}});
  EXPECT_EQ(reply.value, "invalid args `avisos` for command `send_message`: invalid length 2, expected struct "
                         "TextosDeAviso with 3 elements");
  wait_idle();
  EXPECT_TRUE(streaming().empty());
  EXPECT_TRUE(chat.run_requests().empty());
  // Nothing may have been left behind by the refused sends: no slot, no request and no event.
  EXPECT_TRUE(app.events->events().empty());
}

TEST_F(RunTaskTest, Steering) {
  send("s1", "[colgado] hola");
  ASSERT_TRUE(wait_for_event("s1", "assistant.delta"));
  // A refused steer is still a successful call with the value false, so ok is checked here for
  // every use.
  auto steer = [&](const std::string& session, const std::string& text) {
    auto r = dispatcher.call("steer_stream", {{"sessionId", session}, {"text", text}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  };
  // Sent without the surrounding spaces and line end, as the agent's list below shows.
  EXPECT_EQ(steer("s1", "  más corto \n"), true);
  EXPECT_EQ(steer("s1", " \t "), false);
  // The limit is 8000: one character more is refused and the exact length passes.
  EXPECT_EQ(steer("s1", std::string(8001, 'x')), false);
  EXPECT_EQ(steer("s1", std::string(8000, 'x')), true);
  EXPECT_EQ(steer("otra", "hola"), false);
  EXPECT_EQ(chat.run("run_000001")->steers, (std::vector<std::string>{"más corto", std::string(8000, 'x')}));

  // A stream whose run id is not known yet is not steered.
  runs::register_stream(*app.state.chat_streams, "nueva", std::make_shared<ChatStreamHandle>());
  EXPECT_EQ(steer("nueva", "hola"), false);

  dispatcher.call("stop_stream", {{"sessionId", "s1"}});
  wait_idle();
  // The gateway answers 409 for a run that is no longer active.
  runs::register_stream(*app.state.chat_streams, "s1", std::make_shared<ChatStreamHandle>());
  // With the id set, steering gets as far as the agent, and the false comes from its 409 instead
  // of from this side.
  app.state.chat_streams->by_session["s1"]->set_run_id("run_000001");
  EXPECT_EQ(steer("s1", "tarde"), false);
  app.state.chat_streams->by_session["s1"]->set_run_id("run_999999");
  EXPECT_EQ(steer("s1", "nadie"), false);  // 404
  // The two accepted texts and the late one. The blank and the overlong text were refused without
  // a request, and the 404 went to another run's path.
  EXPECT_EQ(agent.count("POST", "/v1/runs/run_000001/steer"), 3u);
}

TEST_F(RunTaskTest, MockModeTalksToNoAgent) {
  // Set before the send, which then plays the fixed run and still returns the id that marks its
  // events.
  app.edit_config([](AppConfig& c) { c.gateway.mock_mode = true; });
  const std::string run_id = send("s1", "hola");
  wait_idle();
  auto t = types("s1");
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0], "run.phase");
  EXPECT_EQ(t.back(), "stream.end");
  EXPECT_EQ(app.events->payloads("chat:stream:s1")[0]["runId"], run_id);
  EXPECT_TRUE(chat.run_requests().empty());
  EXPECT_TRUE(streaming().empty());
  // Mock runs are not recorded: there would be nothing to resume after a restart.
  EXPECT_FALSE(std::filesystem::exists(app.services->data_dir / "runs_en_curso.json"));
}

// ---- resumption --------------------------------------------------------------------

class ResumeTest : public RunTaskTest {
 protected:
  // Starts a run on the fake gateway directly, as a previous process would have.
  std::string start_run(const std::string& message) {
    // Goes around send_message, so the agent knows the run while this app has no task, slot or
    // store entry for it. Returns the gateway's run id.
    return gateway_send_json(app.state, "/v1/runs", {{"input", message}, {"session_id", "x"}})["run_id"];
  }
  // Replaces the whole store file, including anything recorded before.
  void seed(const SortedJson& doc) {
    std::ofstream out(app.services->data_dir / "runs_en_curso.json");
    out << doc.dump();
  }
  // Reads the app's clock, so the seeded ages are measured against the clock in use at that
  // moment.
  double now() { return runs::unix_seconds_now(*app.services->clock); }
};

// A table of store entries, of which one is resumed. An entry needs a string run and a recent time
// before the agent is asked, and then the run must still be going. The rest are dropped, except
// that of a session already streaming, which is left alone.
TEST_F(ResumeTest, SeededStore) {
  const std::string live = start_run("[perdido] vivo");
  const std::string finished = start_run("hola");
  const std::string busy = start_run("[sin-fin] ocupado");
  // Sixty seconds counts as recent and three hours as stale. `live` and `streaming` share a run on
  // purpose: the single status request counted below shows that only one of the two was asked
  // about.
  SortedJson doc = {
      {"live", {{"run", live}, {"ts", now() - 60}}},
      {"finished", {{"run", finished}, {"ts", now() - 60}}},
      {"stale", {{"run", "run_777777"}, {"ts", now() - 3 * 3600}}},
      {"unknown", {{"run", "run_999999"}, {"ts", now() - 5}}},
      {"empty", {{"run", 5}, {"ts", now()}}},
      {"busy", {{"run", busy}, {"ts", "ayer"}}},  // a non-number ts counts as 0: stale
      {"streaming", {{"run", live}, {"ts", now()}}},
  };
  seed(doc);
  runs::register_stream(*app.state.chat_streams, "streaming", std::make_shared<ChatStreamHandle>());
  use_gated_clock();  // hold the resumed run at its first pause

  auto reply = dispatcher.call("reanudar_runs", Json::object());
  ASSERT_TRUE(reply.ok);
  ASSERT_EQ(reply.value.size(), 1u);
  EXPECT_EQ(reply.value[0]["session_id"], "live");
  const std::string run_id = reply.value[0]["run_id"];
  // The length of a UUID in text form: the resumed stream gets a new id for its events, not the
  // gateway's run id.
  EXPECT_EQ(run_id.size(), 36u);
  EXPECT_EQ(reply.value[0].begin().key(), "run_id");

  auto after = store();
  EXPECT_TRUE(after.contains("live"));
  EXPECT_TRUE(after.contains("streaming"));
  for (const char* gone : {"finished", "stale", "unknown", "empty", "busy"}) EXPECT_FALSE(after.contains(gone)) << gone;
  // Stale and empty entries were not asked about; the streaming session neither.
  EXPECT_EQ(agent.count("GET", "/v1/runs/run_777777"), 0u);
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + busy), 0u);
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + live), 1u);
  // Asked about once and found completed, so its entry is dropped with no stream started.
  EXPECT_EQ(agent.count("GET", "/v1/runs/" + finished), 1u);

  // The resumed run finds its run gone at the first poll and gives up.
  auto streams = streaming();
  // The resumed session and the slot registered by hand.
  EXPECT_EQ(streams.size(), 2u);
  gated->open();
  // No task stands behind this slot, so the test has to release it. The handle itself is passed
  // because a release for any other handle leaves the slot in place.
  runs::release_stream_slot(*app.state.chat_streams, "streaming", app.state.chat_streams->by_session["streaming"]);
  wait_idle();
  EXPECT_EQ(types("live"), (std::vector<std::string>{"error", "stream.end"}));
  EXPECT_EQ(events("live")[0]["message"], runs::kConnectionLostText);
  for (const auto& p : app.events->payloads("chat:stream:live")) EXPECT_EQ(p["runId"], run_id);
  EXPECT_FALSE(store().contains("live"));
  // No run of this session ended here, so nothing removed its entry.
  EXPECT_TRUE(store().contains("streaming"));
  EXPECT_TRUE(streaming().empty());
}

TEST_F(ResumeTest, StopAndNewerSendOnResumedRuns) {
  const std::string a = start_run("[sin-fin] a");
  const std::string b = start_run("[sin-fin] b");
  seed({{"a", {{"run", a}, {"ts", now()}}}, {"b", {{"run", b}, {"ts", now()}}}});
  use_gated_clock();
  gated->allow(2);  // both first pauses pass; then each polls once and is held
  auto reply = dispatcher.call("reanudar_runs", Json::object());
  ASSERT_EQ(reply.value.size(), 2u);
  ASSERT_TRUE(gated->wait_for_sleepers(2));

  // The gate stays closed for the rest of the test. The resumed tasks can still end, because a
  // stop request wakes a held sleep.
  EXPECT_EQ(dispatcher.call("stop_stream", {{"sessionId", "a"}}).value, true);
  // Replaces the resumed handle in the slot, which also requests that task's stop.
  send("b", "[colgado] nuevo");
  ASSERT_TRUE(wait_for_event("b", "assistant.delta"));
  dispatcher.call("stop_stream", {{"sessionId", "b"}});
  wait_idle();

  // A resumed stream closes with stream.end after run.cancelled, unlike a stopped send.
  EXPECT_EQ(types("a"), (std::vector<std::string>{"run.cancelled", "stream.end"}));
  EXPECT_TRUE(chat.run(a)->stopped);
  // The newer send ends the resumed stream silently and without a stop request.
  EXPECT_FALSE(chat.run(b)->stopped);
  EXPECT_EQ(agent.count("POST", "/v1/runs/" + b + "/stop"), 0u);
  // Both events belong to the newer send; the replaced task added none.
  EXPECT_EQ(types("b"), (std::vector<std::string>{"assistant.delta", "run.cancelled"}));
  EXPECT_TRUE(store().empty());
  EXPECT_TRUE(streaming().empty());
}

TEST_F(ResumeTest, UnreachableGatewayKeepsRecentEntries) {
  // Two entries that differ in age: one just written and one three hours old.
  const SortedJson doc = {{"a", {{"run", "run_1"}, {"ts", now()}}}, {"b", {{"run", "run_2"}, {"ts", now() - 3 * 3600}}}};
  seed(doc);
  // With the agent down, no status can be read for either entry.
  agent.stop();
  auto reply = dispatcher.call("reanudar_runs", Json::object());
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json::array());
  auto after = store();
  // An unanswered question is no proof that the run is over, so the recent entry stays for a later
  // attempt. The old one goes on its age alone.
  EXPECT_TRUE(after.contains("a"));
  EXPECT_FALSE(after.contains("b"));

  // An unreadable store resolves with [] and is left as it is.
  {
    std::ofstream out(app.services->data_dir / "runs_en_curso.json");
    out << "[roto";
  }
  EXPECT_EQ(dispatcher.call("reanudar_runs", Json::object()).value, Json::array());
  std::ifstream in(app.services->data_dir / "runs_en_curso.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Byte for byte the same: resumption only reads a broken file, whereas recording a run moves it
  // aside and starts a fresh one.
  EXPECT_EQ(text, "[roto");
}

}  // namespace
}  // namespace kav
