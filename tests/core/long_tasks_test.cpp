// Long-lived tasks (runs that follow their stream for minutes, presence, the panel's
// loopback listener, the doctor) never take the threads that answer commands: with more
// runs open than the command pool has threads, commands are still answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>

#include "commands/registry.hpp"
#include "commands/runs.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent_auth.hpp"
#include "fake_agent_chat.hpp"
#include "fake_agent_sessions.hpp"
#include "base/tasks.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;

// Asynchronous answers by call, with a wait for one of them.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<kav::Reply>> by_call;
  Responder for_call(const std::string& call) {
    return [this, call](kav::Reply r) {
      std::lock_guard l(mu);
      by_call[call].push_back(std::move(r));
      cv.notify_all();
    };
  }
  std::optional<kav::Reply> wait_for(const std::string& call, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, timeout, [&] { return !by_call[call].empty(); })) return std::nullopt;
    return by_call[call].front();
  }
};

TEST(LongTasks, TheirPoolIsApartFromTheCommandPool) {
  TaskRuntime tasks(2, 8);
  std::latch started(8);
  std::latch release(1);
  for (int i = 0; i < 8; ++i)
    tasks.spawn_long("long", [&](std::stop_token) {
      started.count_down();
      release.wait();
    });
  started.wait();
  EXPECT_EQ(tasks.workers(TaskKind::Long), 8u);
  EXPECT_EQ(tasks.workers(TaskKind::Command), 0u) << "no command thread was taken";

  std::latch answered(4);
  for (int i = 0; i < 4; ++i) tasks.spawn("command", [&](std::stop_token) { answered.count_down(); });
  answered.wait();  // would wait forever if the long tasks held the command threads
  EXPECT_LE(tasks.workers(TaskKind::Command), 2u);
  EXPECT_EQ(tasks.running(TaskKind::Long), 8u);

  release.count_down();
  ASSERT_TRUE(tasks.wait_idle(10s));
  tasks.shutdown();
  EXPECT_EQ(tasks.workers(), 0u);
}

TEST(LongTasks, ShutdownStopsAndJoinsBothPools) {
  TaskRuntime tasks(1, 1);
  std::latch both(2);
  std::atomic<int> stopped{0};
  auto body = [&](std::stop_token stop) {
    both.count_down();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait(l, stop, [] { return false; });
    ++stopped;
  };
  tasks.spawn("command", body);
  tasks.spawn_long("long", body);
  tasks.spawn_long("queued", [&](std::stop_token) { ADD_FAILURE() << "a queued task ran after shutdown"; });
  both.wait();
  tasks.shutdown();
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(tasks.workers(), 0u);
}

// The fake agent with its sign-in, conversations and chat runs, and the program against it.
struct AgainstTheAgent {
  // `tasks` replaces the program's pools before anything runs on them.
  explicit AgainstTheAgent(std::shared_ptr<TaskRuntime> tasks = nullptr) {
    if (tasks) app.services->tasks = std::move(tasks);
    register_all_commands(dispatcher);
  }
  static bool install_routes(test::FakeAgent& agent) {
    test::install_auth_routes(agent);
    test::install_sessions_routes(agent);
    return true;
  }
  test::FakeAgent agent;
  bool routes = install_routes(agent);  // before the chat's, as the program meets them
  test::FakeChatBackend chat = test::install_chat_scenarios(agent);
  test::TestApp app{&agent};
  Dispatcher dispatcher{app.state};
};

// Forty runs follow streams the agent keeps open (more than the 32 threads that answer
// commands); the session and the session list are still answered.
TEST(LongTasks, FortyOpenRunsDoNotDelayCommandsAgainstTheAgent) {
  AgainstTheAgent against;
  auto& agent = against.agent;
  auto& app = against.app;
  auto& dispatcher = against.dispatcher;
  Answers answers;

  constexpr int kRuns = 40;
  static_assert(kRuns > static_cast<int>(TaskRuntime::kDefaultWorkers));
  for (int i = 0; i < kRuns; ++i) {
    const std::string session = "s" + std::to_string(i);
    ASSERT_TRUE(dispatcher.invoke("send_message", {{"sessionId", session}, {"message", "[colgado] hola"}}, "main",
                                  answers.for_call("send_message " + session)));
  }
  // Every run's stream is open and held by the agent.
  for (int i = 0; i < 200 && agent.hanging() < kRuns; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(agent.hanging(), kRuns);
  EXPECT_EQ(app.services->tasks->running(TaskKind::Long), static_cast<std::size_t>(kRuns));

  for (const char* call : {"current_session", "list_sessions"})
    ASSERT_TRUE(dispatcher.invoke(call, Json::object(), "main", answers.for_call(call)));
  // A generous bound: without a pool of their own the runs hold every command thread and
  // these calls are never answered at all.
  for (const char* call : {"current_session", "list_sessions"}) {
    auto reply = answers.wait_for(call, 10s);
    ASSERT_TRUE(reply.has_value()) << call << " was not answered while the runs were open";
    EXPECT_TRUE(reply->ok) << call << ": " << reply->value.dump();
    if (std::string(call) == "list_sessions") EXPECT_FALSE(reply->value.empty()) << "the agent's conversations";
  }

  app.services->tasks->request_stop();
  agent.release_hangs();
  app.services->tasks->shutdown();
}

// With every long-lived worker following a run the agent keeps open, a user's stop still
// reaches the agent at once: stops do not wait in line behind runs that may poll for
// half an hour.
TEST(LongTasks, AStopIsSentWhileEveryLongWorkerFollowsARun) {
  AgainstTheAgent against(std::make_shared<TaskRuntime>(4, 2));
  auto& agent = against.agent;
  auto& app = against.app;
  auto& dispatcher = against.dispatcher;
  Answers answers;
  for (const char* session : {"s-a", "s-b"})
    ASSERT_TRUE(dispatcher.invoke("send_message", {{"sessionId", session}, {"message", "[colgado] hola"}}, "main",
                                  answers.for_call(session)));
  for (int i = 0; i < 200 && agent.hanging() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(agent.hanging(), 2);
  ASSERT_EQ(app.services->tasks->running(TaskKind::Long), 2u);

  runs::request_run_stop(app.state, "run-del-usuario");
  EXPECT_TRUE(agent.wait_for_count("POST", "/v1/runs/run-del-usuario/stop", 1, 10s))
      << "the stop waited for a run to end";

  app.services->tasks->request_stop();
  agent.release_hangs();
  app.services->tasks->shutdown();
}

}  // namespace
}  // namespace kav
