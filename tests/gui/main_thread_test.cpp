// Work handed to the main loop from other threads: the answer comes back, and a caller that
// stopped waiting is never written to afterwards (the sanitizer build watches for that).
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/main_thread.hpp"

using namespace std::chrono_literals;
using kav::gtk::remember_main_thread;
using kav::gtk::run_on_main_checked;

namespace {
void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
}  // namespace

TEST(HiloPrincipal, AnswersTheFailureTextTheMainThreadReturns) {
  remember_main_thread();
  std::string answer = "unset";
  std::thread worker([&] { answer = run_on_main_checked([] { return std::string("menu item x not found"); }, 10s); });
  while (answer == "unset") drain_main_loop();
  worker.join();
  EXPECT_EQ(answer, "menu item x not found");
  // Inline on the main thread itself.
  EXPECT_EQ(run_on_main_checked([] { return std::string(); }), "");
}

// A caller told "not in time" must be able to trust that nothing was done: the task is
// withdrawn, and the main loop reaching it later does not run it.
TEST(HiloPrincipal, ACallerThatGaveUpIsToldSoAndTheTaskNeverRunsAfterwards) {
  remember_main_thread();
  bool ran = false;
  std::string answer;
  std::thread worker([&] {
    const std::string id = "bandeja";  // gone once the worker returns
    answer = run_on_main_checked(
        [id, &ran] {
          ran = true;
          return "late for " + id;
        },
        20ms);
  });
  worker.join();
  EXPECT_EQ(answer, "the main thread did not answer in time");
  drain_main_loop();  // the main loop reaches the task only now
  EXPECT_FALSE(ran);
}

// A task the main loop has started is waited for to its end, past the caller's limit: the
// answer never comes before the change it reports.
TEST(HiloPrincipal, ATaskAlreadyRunningIsWaitedForPastTheLimit) {
  remember_main_thread();
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<int> outcome{-1};
  bool finished = false;
  std::thread worker([&] {
    const bool ok = kav::gtk::run_on_main(
        [&] {
          started = true;
          while (!release) std::this_thread::sleep_for(1ms);
          finished = true;
        },
        20ms);
    outcome = ok ? 1 : 0;
  });
  // The task holds the main thread well past the 20 ms limit, from inside the loop.
  std::thread releaser([&] {
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcome.load(), -1);  // still waiting, not answered early
    release = true;
  });
  while (!finished) g_main_context_iteration(nullptr, FALSE);
  releaser.join();
  worker.join();
  EXPECT_EQ(outcome.load(), 1);
  EXPECT_TRUE(finished);
}
