// Work handed to the main loop from other threads: the answer comes back, and a caller that
// stopped waiting is never written to afterwards (the sanitizer build watches for that).
#include <gtest/gtest.h>
#include <glib.h>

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

TEST(HiloPrincipal, ACallerThatGaveUpIsToldSoAndTheLateTaskTouchesOnlyWhatItOwns) {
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
  EXPECT_FALSE(ran);
  drain_main_loop();  // the main loop reaches the task only now
  EXPECT_TRUE(ran);
}
