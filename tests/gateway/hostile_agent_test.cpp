// A hostile agent on loopback: each misbehaviour ends in a clear error (or is skipped),
// memory stays bounded, the password goes nowhere else, and the process goes on serving.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "commands/registry.hpp"
#include "commands/runs.hpp"
#include "core/dispatcher.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "hostile_agent.hpp"
#include "platform/desktop.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::Hostile;
using test::HostileAgent;

std::string sse(const Json& data) { return "data: " + data.dump() + "\n\n"; }

// Virtual time that runs freely until `hold_at` and then waits for release(): polls
// before that take no real time, the test decides when polling may go on.
class HoldingClock final : public Clock {
 public:
  explicit HoldingClock(std::chrono::seconds hold_at) : hold_at_(hold_at) {}
  std::chrono::system_clock::time_point now() override {
    std::lock_guard l(mu_);
    return std::chrono::system_clock::time_point{} + 24h * 365 * 56 + since_;
  }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard l(mu_);
    return std::chrono::steady_clock::time_point{} + since_;
  }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
    std::unique_lock l(mu_);
    if (since_ >= hold_at_ && !cv_.wait(l, stop, [&] { return released_; })) return false;
    since_ += d;
    return !stop.stop_requested();
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::milliseconds since_{0};
  std::chrono::milliseconds hold_at_;
  bool released_ = false;
};

class RecordingNotifier final : public Notifier {
 public:
  void notify(const std::string&, const std::string& body) override {
    std::lock_guard l(mu_);
    bodies_.push_back(body);
  }
  std::vector<std::string> bodies() {
    std::lock_guard l(mu_);
    return bodies_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

class HostileAgentTest : public ::testing::Test {
 protected:
  HostileAgentTest() : dispatcher(app.state) {
    app.point_at_port("hostil", "Agente hostil", agent.port());
    register_all_commands(dispatcher);
  }
  ~HostileAgentTest() override {
    if (clock) clock->release();
    agent.kill();
    app.services->tasks->request_stop();
    app.services->tasks->wait_idle(20s);
  }

  // The process still serves: a plain request after the hostile one is answered.
  void expect_still_serving() {
    agent.on("GET", "/v1/health", Hostile::answer(200, R"({"status":"ok","version":"0.30.0"})"));
    EXPECT_EQ(gateway_get_json(app.state, "/v1/health").value("status", ""), "ok");
  }

  std::vector<std::string> types(const std::string& session) const {
    std::vector<std::string> out;
    for (const auto& p : app.events->payloads("chat:stream:" + session)) out.push_back(p["event"].value("type", ""));
    return out;
  }
  bool wait_for_type(const std::string& session, const std::string& type) const {
    for (int i = 0; i < 10000; ++i) {
      for (const auto& t : types(session))
        if (t == type) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  HostileAgent agent;
  test::TestApp app;
  Dispatcher dispatcher;
  std::shared_ptr<HoldingClock> clock;
};

// Answers read whole: each misbehaviour is a clear error, and a body past its cap is
// left unread (the agent could write far less than it meant to).
TEST_F(HostileAgentTest, AnswersThatWouldExhaustTheProcessFailClearly) {
  struct Case {
    const char* what;
    Hostile behaviour;
    const char* expected;  // part of the error's message
  };
  const Case cases[] = {
      {"15,000 levels of arrays", Hostile::deep_json(15000), "JSON nested deeper than 256 levels"},
      {"300 MB of JSON", Hostile::huge_body(300ull << 20), "larger than 32 MB"},
  };
  for (const auto& c : cases) {
    agent.on("GET", "/v1/capabilities", c.behaviour);
    Reply r = dispatcher.call("gateway_capabilities", Json::object());
    ASSERT_FALSE(r.ok) << c.what;
    const std::string message = r.value.value("message", "");
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    EXPECT_LT(message.size(), 1000u) << c.what << ": the answer is not echoed back";
  }
  // The huge body was abandoned near its cap, not read to its end.
  EXPECT_LT(agent.written("GET", "/v1/capabilities"), 200ull << 20);
  expect_still_serving();
}

// Event streams: an endless line closes the stream with a clear error; an event nested
// too deep or not JSON at all is one error item and reading goes on.
TEST_F(HostileAgentTest, EventStreamsSurviveEndlessLinesAndBadEvents) {
  agent.on("GET", "/v1/runs/r/events", Hostile::endless_line(400ull << 20));
  auto stream = open_event_stream(app.state, "GET", "/v1/runs/r/events");
  auto item = read_event_stream(stream);
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(std::holds_alternative<CommandError>(*item));
  EXPECT_NE(std::get<CommandError>(*item).message().find("larger than 16 MB"), std::string::npos)
      << std::get<CommandError>(*item).message();
  EXPECT_FALSE(read_event_stream(stream).has_value()) << "the stream ends after the error";
  EXPECT_LT(agent.written("GET", "/v1/runs/r/events"), 200ull << 20);

  const std::string deep = "{\"event\":\"tool.started\",\"preview\":" + std::string(20000, '[') +
                           std::string(20000, ']') + "}";
  agent.on("GET", "/v1/runs/q/events",
           Hostile::events("data: " + deep + "\n\n" + "data: {not json\n\n" +
                           sse({{"event", "message.delta"}, {"delta", "hola"}})));
  auto second = open_event_stream(app.state, "GET", "/v1/runs/q/events");
  std::vector<std::string> seen;
  while (auto next = read_event_stream(second)) {
    if (auto* e = std::get_if<CommandError>(&*next)) {
      seen.push_back(e->message().find("nested deeper") != std::string::npos ? "too deep"
                     : e->message().find("failed to parse SSE payload") != std::string::npos ? "not json"
                                                                                             : e->message());
    } else {
      seen.push_back(std::get<Json>(*next).value("delta", "?"));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"too deep", "not json", "hola"}));
  expect_still_serving();
}

// The password goes to the sign-in address only: a redirect is a failed sign-in, and
// the other host never hears of it.
TEST_F(HostileAgentTest, SignInRedirectedElsewhereSendsThePasswordNowhere) {
  HostileAgent elsewhere("127.0.0.2");
  elsewhere.on("POST", "/x", Hostile::answer(200, R"({"ok":true})"));
  for (int status : {301, 302, 303, 307, 308}) {
    agent.on("POST", "/auth/password-login",
             Hostile::answer(status, "", "text/plain", {{"Location", elsewhere.base() + "/x"}}));
    Reply r = dispatcher.call("login", {{"username", "ana"}, {"password", "s3creta"}, {"remember", false}});
    ASSERT_FALSE(r.ok) << status;
    EXPECT_EQ(r.value.value("kind", ""), "gateway_response") << status;
    EXPECT_NE(r.value.value("message", "").find("redirigi\u00f3 el inicio de sesi\u00f3n"), std::string::npos)
        << r.value.dump();
    EXPECT_FALSE(app.state.authenticated->load());
  }
  EXPECT_EQ(elsewhere.count("POST", "/x"), 0u);

  // Any request with a body: a redirect to the same origin is followed, one elsewhere is
  // refused before the body goes out.
  http::Client client(http::http_client_builder());
  agent.on("POST", "/same", Hostile::answer(307, "", "text/plain", {{"Location", "/target"}}));
  agent.on("POST", "/target", Hostile::answer(200, R"({"ok":1})"));
  agent.on("POST", "/away", Hostile::answer(308, "", "text/plain", {{"Location", elsewhere.base() + "/x"}}));
  http::Request same("POST", agent.base() + "/same");
  same.body = R"({"token":"t"})";
  EXPECT_EQ(client.send(same).status, 200);
  EXPECT_EQ(agent.bodies("POST", "/target"), std::vector<std::string>{R"({"token":"t"})"});
  http::Request away("POST", agent.base() + "/away");
  away.body = R"({"token":"t"})";
  try {
    client.send(away);
    ADD_FAILURE() << "a cross-origin redirect with a body was followed";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind(), http::TransportErrorKind::Redirect) << e.what();
  }
  EXPECT_EQ(elsewhere.count("POST", "/x"), 0u);
  expect_still_serving();
}

// A malformed event in the middle of a run is skipped: the run streams to its end and
// never falls back to polling.
TEST_F(HostileAgentTest, AMalformedEventInARunIsSkipped) {
  agent.on("POST", "/v1/runs", Hostile::answer(202, R"({"run_id":"r1","status":"started"})"));
  agent.on("GET", "/v1/runs/r1/events",
           Hostile::events(sse({{"event", "message.delta"}, {"delta", "Hola "}}) + "data: {not json\n\n" +
                           sse({{"event", "message.delta"}, {"delta", "mundo"}}) +
                           sse({{"event", "run.completed"}, {"output", "Hola mundo"}})));
  Reply r = dispatcher.call("send_message", {{"sessionId", "s1"}, {"message", "hola"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(wait_for_type("s1", "stream.end"));
  EXPECT_EQ(types("s1"), (std::vector<std::string>{"assistant.delta", "assistant.delta", "assistant.completed",
                                                   "run.completed", "done", "stream.end"}));
  EXPECT_EQ(agent.count("GET", "/v1/runs/r1"), 0u) << "no fallback to polling";
}

// The agent dies after the first delta and stays down: the page hears of it after a
// minute; when the agent comes back, the run is still followed to its end.
TEST_F(HostileAgentTest, ADeadAgentIsReportedAndARevivedOneFinishesTheRun) {
  clock = std::make_shared<HoldingClock>(120s);
  app.services->clock = clock;
  agent.on("POST", "/v1/runs", Hostile::answer(202, R"({"run_id":"r2","status":"started"})"));
  agent.on("GET", "/v1/runs/r2/events", Hostile::events(sse({{"event", "message.delta"}, {"delta", "Hola"}}), true));
  agent.on("GET", "/v1/runs/r2", Hostile::answer(200, R"({"run_id":"r2","status":"completed","output":"Hola y adiós"})"));
  auto notifier = std::make_shared<RecordingNotifier>();
  app.services->notifier = notifier;
  const Json avisos = {{"titulo", "Kav"}, {"cuerpo", "Respuesta lista"}, {"cuerpo_error", "La tarea falló"}};
  Reply r = dispatcher.call("send_message", {{"sessionId", "s2"}, {"message", "hola"}, {"avisos", avisos}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(wait_for_type("s2", "assistant.delta"));
  agent.kill();

  ASSERT_TRUE(wait_for_type("s2", "error"));
  Json error;
  for (const auto& p : app.events->payloads("chat:stream:s2"))
    if (p["event"].value("type", "") == "error") error = p["event"];
  EXPECT_EQ(error.value("message", ""), runs::kAgentUnreachableText);
  auto before = types("s2");
  EXPECT_EQ(std::count(before.begin(), before.end(), "stream.end"), 0) << "the run is still followed";

  agent.revive();
  clock->release();
  ASSERT_TRUE(wait_for_type("s2", "stream.end"));
  auto t = types("s2");
  EXPECT_NE(std::find(t.begin(), t.end(), "run.completed"), t.end()) << ::testing::PrintToString(t);
  EXPECT_EQ(std::count(t.begin(), t.end(), "error"), 1) << "reported once";
  // The run completed: its notice is the reply, not the failure.
  ASSERT_TRUE(app.services->tasks->wait_idle(20s));
  EXPECT_EQ(notifier->bodies(), std::vector<std::string>{"Hola y adiós"});
}

}  // namespace
}  // namespace kav
