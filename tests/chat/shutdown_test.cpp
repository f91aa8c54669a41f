// Quitting with work in flight: a panel sign-in waiting for the browser, a run following
// its event stream and a request the agent never answers. The task runtime stops and
// joins them all before the dispatcher and the state go (the ASan build checks that
// nothing touches them afterwards), and each pending call still gets its one answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/clock.hpp"
#include "commands/registry.hpp"
#include "commands/runs.hpp"
#include "commands/vantorel.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent_chat.hpp"
#include "fake_panel.hpp"
#include "gateway/requests.hpp"
#include "platform/desktop.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::FakeAgent;
using test::FakeChatBackend;
using test::Reply;
using test::Role;

class RecordingOpener final : public Opener {
 public:
  void open_url(const std::string& url) override {
    std::lock_guard l(mu);
    urls.push_back(url);
    cv.notify_all();
  }
  void open_path(const std::string&) override {}
  void reveal_path(const std::string&) override {}
  bool wait_for_url() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 20s, [&] { return !urls.empty(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> urls;
};

// Virtual time whose sleeps last until they are stopped.
class StoppingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
    std::unique_lock l(mu_);
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(l, stop, [] { return false; });
    return false;
  }
  bool wait_for_sleeper() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 20s, [&] { return sleepers_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int sleepers_ = 0;
};

// Answers of asynchronous calls, each kept with how many times it came.
struct Answers {
  std::mutex mu;
  std::map<std::string, std::vector<kav::Reply>> by_call;
  Responder for_call(const std::string& call) {
    return [this, call](kav::Reply r) {
      std::lock_guard l(mu);
      by_call[call].push_back(std::move(r));
    };
  }
};

TEST(Shutdown, QuittingWithASignInARunAndALongRequestInFlightJoinsEverything) {
  test::FakePanel panel;
  ::setenv("KAV_PANEL_URL", panel.base().c_str(), 1);
  set_panel_trust_file(panel.ca_file());
  Answers answers;
  {
    FakeAgent agent;
    auto chat = test::install_chat_scenarios(agent);
    Reply endless = Reply::sse({{"data: {\"event\":\"message.delta\",\"delta\":\"Hola\"}\n\n"}});
    endless.stream_hang = true;
    agent.on(Role::Gateway, "GET", "/v1/runs/*/events", endless);
    Reply never;
    never.hang = true;
    agent.on(Role::Gateway, "GET", "/v1/capabilities", never);

    auto opener = std::make_shared<RecordingOpener>();
    auto app = std::make_unique<test::TestApp>(&agent);
    app->services->opener = opener;
    auto dispatcher = std::make_unique<Dispatcher>(app->state);
    register_all_commands(*dispatcher);

    ASSERT_TRUE(dispatcher->invoke("login_vantorel", {{"remember", false}, {"textos", {{"titulo", "t"}, {"cuerpo", "c"}, {"error", "e"}}}},
                                   "main", answers.for_call("login_vantorel")));
    ASSERT_TRUE(dispatcher->invoke("send_message", {{"sessionId", "s1"}, {"message", "hola"}}, "main",
                                   answers.for_call("send_message")));
    ASSERT_TRUE(dispatcher->invoke("gateway_capabilities", Json::object(), "main",
                                   answers.for_call("gateway_capabilities")));
    // All three are in flight: the browser was sent to the panel, the run's stream is
    // open and the request is waiting.
    ASSERT_TRUE(opener->wait_for_url());
    ASSERT_TRUE(agent.wait_for_count("GET", "/v1/runs/run_000001/events", 1, 20s));
    ASSERT_TRUE(agent.wait_for_count("GET", "/v1/capabilities", 1, 20s));
    EXPECT_GE(app->services->tasks->running(), 3u);

    // Quit: the runtime first, then what its tasks used.
    app->services->tasks->shutdown();
    EXPECT_EQ(app->services->tasks->running(), 0u);
    EXPECT_EQ(app->services->tasks->workers(), 0u);
    dispatcher.reset();
    app.reset();
    agent.release_hangs();
  }
  set_panel_trust_file(std::nullopt);
  ::unsetenv("KAV_PANEL_URL");

  std::lock_guard l(answers.mu);
  for (const char* call : {"login_vantorel", "send_message", "gateway_capabilities"})
    EXPECT_EQ(answers.by_call[call].size(), 1u) << call << " answered once";
  EXPECT_TRUE(answers.by_call["send_message"][0].ok) << "the run had started";
  EXPECT_FALSE(answers.by_call["login_vantorel"][0].ok) << "the sign-in was stopped";
  EXPECT_FALSE(answers.by_call["gateway_capabilities"][0].ok) << "the request was stopped";
}

// The events of one session's stream, by type.
std::vector<std::string> stream_types(const test::TestApp& app, const std::string& session) {
  std::vector<std::string> out;
  for (const auto& p : app.events->payloads("chat:stream:" + session)) out.push_back(p["event"].value("type", ""));
  return out;
}

bool wait_for_type(const test::TestApp& app, const std::string& session, const std::string& type) {
  for (int i = 0; i < 10000; ++i) {
    for (const auto& t : stream_types(app, session))
      if (t == type) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

SortedJson runs_store(const test::TestApp& app) {
  std::ifstream in(app.services->data_dir / "runs_en_curso.json");
  return in ? SortedJson::parse(in) : SortedJson::object();
}

// A run that the program left because it was quitting has not ended: its record stays, and
// the next start resumes it and follows it to its end, which then forgets it. So does a
// resumed run left by a second quit.
TEST(Shutdown, ARunLeftByQuittingStaysRecordedAndTheNextStartFinishesIt) {
  FakeAgent agent;
  auto chat = test::install_chat_scenarios(agent);
  // The run's state says "running" at the first question and "completed" after.
  const std::string message = "Explícamelo [corte]";
  Reply endless = Reply::sse({{"data: {\"event\":\"message.delta\",\"delta\":\"Hola\"}\n\n"}});
  endless.stream_hang = true;
  agent.on(Role::Gateway, "GET", "/v1/runs/*/events", endless);

  test::TestApp first(&agent);
  {
    Dispatcher dispatcher(first.state);
    register_all_commands(dispatcher);
    ASSERT_TRUE(dispatcher.call("send_message", {{"sessionId", "s1"}, {"message", message}}).ok);
    ASSERT_TRUE(wait_for_type(first, "s1", "assistant.delta"));
    first.services->tasks->shutdown();
  }
  agent.release_hangs();
  EXPECT_EQ(stream_types(first, "s1"), std::vector<std::string>{"assistant.delta"}) << "nothing said at the quit";
  ASSERT_TRUE(runs_store(first).contains("s1")) << "the quit forgot the run";
  EXPECT_EQ(runs_store(first)["s1"]["run"], "run_000001");
  EXPECT_EQ(agent.count("POST", "/v1/runs/run_000001/stop"), 0u) << "quitting does not stop the agent's run";

  // The next start, on the same data folder.
  test::TestApp next(&agent);
  next.services->data_dir = first.services->data_dir;
  Dispatcher dispatcher(next.state);
  register_all_commands(dispatcher);
  auto resumed = dispatcher.call("reanudar_runs", Json::object());
  ASSERT_TRUE(resumed.ok) << resumed.value.dump();
  ASSERT_EQ(resumed.value.size(), 1u) << resumed.value.dump();
  EXPECT_EQ(resumed.value[0]["session_id"], "s1");
  ASSERT_TRUE(wait_for_type(next, "s1", "stream.end"));
  ASSERT_TRUE(next.services->tasks->wait_idle(20s));
  EXPECT_EQ(stream_types(next, "s1"),
            (std::vector<std::string>{"assistant.completed", "run.completed", "done", "stream.end"}));
  EXPECT_EQ(next.events->payloads("chat:stream:s1")[0]["event"]["content"], FakeChatBackend::reply_for(message));
  EXPECT_FALSE(runs_store(next).contains("s1")) << "a run that ended leaves the store";
}

TEST(Shutdown, AResumedRunLeftByQuittingStaysRecorded) {
  FakeAgent agent;
  auto chat = test::install_chat_scenarios(agent);
  test::TestApp app(&agent);
  // The resumed run's pauses wait until the quit stops them.
  auto clock = std::make_shared<StoppingClock>();
  app.services->clock = clock;
  const std::string run = gateway_send_json(app.state, "/v1/runs", {{"input", "[sin-fin] largo"}, {"session_id", "s2"}})["run_id"];
  const SortedJson seeded = {{"s2", {{"run", run}, {"ts", runs::unix_seconds_now(*clock)}}}};
  {
    std::ofstream out(app.services->data_dir / "runs_en_curso.json");
    out << seeded.dump();
  }
  Dispatcher dispatcher(app.state);
  register_all_commands(dispatcher);
  ASSERT_EQ(dispatcher.call("reanudar_runs", Json::object()).value.size(), 1u);
  ASSERT_TRUE(clock->wait_for_sleeper());
  app.services->tasks->shutdown();
  EXPECT_TRUE(stream_types(app, "s2").empty());
  EXPECT_EQ(runs_store(app), seeded);
  EXPECT_EQ(agent.count("POST", "/v1/runs/" + run + "/stop"), 0u);
}

// The pool: a bound on threads, tasks past it wait for a free worker, and a task
// spawned after shutdown never runs.
TEST(TaskRuntime, WorkersAreBoundedAndQueuedTasksStillRun) {
  TaskRuntime tasks(2);
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    tasks.spawn("blocking", [&](std::stop_token) {
      std::unique_lock l(mu);
      ++started;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      ++done;
    });
  }
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return started == 2; }));
  }
  EXPECT_EQ(tasks.workers(), 2u);
  EXPECT_EQ(tasks.running(), 6u) << "four wait in line";
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(tasks.wait_idle(10s));
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(tasks.workers(), 2u);

  tasks.shutdown();
  bool ran = false;
  tasks.spawn("late", [&](std::stop_token) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(tasks.running(), 0u);
}

TEST(TaskRuntime, ShutdownStopsRunningTasksDropsQueuedOnesAndJoins) {
  TaskRuntime tasks(1);
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> queued_ran{false};
  std::promise<void> started;
  tasks.spawn("waits for stop", [&](std::stop_token stop) {
    started.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait(l, stop, [] { return false; });
    saw_stop = stop.stop_requested();
  });
  tasks.spawn("queued", [&](std::stop_token) { queued_ran = true; });
  started.get_future().wait();
  tasks.shutdown();
  EXPECT_TRUE(saw_stop.load());
  EXPECT_FALSE(queued_ran.load());
  EXPECT_EQ(tasks.running(), 0u);
}

}  // namespace
}  // namespace kav
