// The sidecar slot: one child at most, kept until stop_sidecar even once it has exited;
// stop_sidecar asks it to end and kills it only when it has not ended within its grace.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "runtime_fixture.hpp"

namespace kav::test {
namespace {

using namespace std::chrono_literals;

class SidecarTest : public RuntimeFixture {
 protected:
  SidecarTest() { refuse_gateway(); }

  // A runtime given as a small script: it writes its pid, then runs `on_term` when asked to
  // end. Returns its pid once it is running.
  int start_scripted_runtime(const std::string& on_term) {
    auto script = home() / "runtime.sh";
    {
      std::ofstream out(script);
      // The pid file is renamed into place: the test polls for it and must not read it empty.
      const std::string pid_file = (home() / "runtime.pid").string();
      out << "#!/bin/sh\ntrap '" << on_term << "' TERM\necho $$ > \"" << pid_file << ".tmp\" && mv \"" << pid_file
          << ".tmp\" \"" << pid_file << "\"\nwhile :; do sleep 0.1; done\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    app.edit_config([&](AppConfig& c) { c.runtime.ostrel_binary = script.string(); });
    probe_runtime(app.state);
    auto pid_file = home() / "runtime.pid";
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid;
  }
};

TEST_F(SidecarTest, HeldChildIsNotStartedAgain) {
  EXPECT_TRUE(probe_runtime(app.state).child_running);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  EXPECT_TRUE(probe_runtime(app.state).child_running);
  EXPECT_TRUE(probe_runtime(app.state).child_running);
  EXPECT_FALSE(fake.wait_calls("gateway", 2, 300ms));
}

TEST_F(SidecarTest, ConcurrentProbesStartOneChild) {
  std::vector<std::future<RuntimeHealth>> probes;
  for (int i = 0; i < 6; ++i) probes.push_back(std::async(std::launch::async, [&] { return probe_runtime(app.state); }));
  for (auto& p : probes) EXPECT_TRUE(p.get().child_running);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  EXPECT_FALSE(fake.wait_calls("gateway", 2, 300ms));
}

// A runtime that fails at start, or that something else ended, is not started again by
// every probe: the slot keeps it until stop_sidecar, after which a probe starts a new one.
TEST_F(SidecarTest, AnEndedChildStaysInTheSlotUntilStopped) {
  struct Case {
    const char* how;
    bool killed_from_outside;
  } cases[] = {{"exits with status 3", false}, {"killed from outside", true}};
  int calls = 0;
  for (const auto& c : cases) {
    fake.set_exit("gateway", c.killed_from_outside ? 0 : 3);
    if (c.killed_from_outside) fake.set_hang("gateway");
    EXPECT_TRUE(probe_runtime(app.state).child_running) << c.how;
    ASSERT_TRUE(fake.wait_calls("gateway", ++calls)) << c.how;
    const int pid = *fake.last_pid("gateway");
    if (c.killed_from_outside) ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_process_gone(pid)) << c.how;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(probe_runtime(app.state).child_running) << c.how;
    EXPECT_FALSE(fake.wait_calls("gateway", calls + 1, 300ms)) << c.how << ": started again";

    call("stop_sidecar");
    EXPECT_FALSE(sidecar_running(*app.state.runtime.sidecar)) << c.how;
    fake.set_hang("gateway");
    EXPECT_TRUE(probe_runtime(app.state).child_running) << c.how;
    ASSERT_TRUE(fake.wait_calls("gateway", ++calls)) << c.how;
    call("stop_sidecar");
  }
}

TEST_F(SidecarTest, StopSidecarEndsTheChildAndEmptiesTheSlot) {
  probe_runtime(app.state);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  int pid = *fake.last_pid("gateway");
  ASSERT_TRUE(process_alive(pid));
  auto before = app.clock->slept();

  kav::Reply r = call("stop_sidecar");

  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(app.clock->slept() - before, 200ms);
  EXPECT_TRUE(wait_process_gone(pid));
  EXPECT_FALSE(sidecar_running(*app.state.runtime.sidecar));

  // Stopped means a later probe may start it again.
  EXPECT_TRUE(probe_runtime(app.state).child_running);
  EXPECT_TRUE(fake.wait_calls("gateway", 2));
}

TEST_F(SidecarTest, StopSidecarOnEmptySlotWaitsAndAnswersNull) {
  auto before = app.clock->slept();
  kav::Reply r = call("stop_sidecar");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(app.clock->slept() - before, 200ms);
}

// Asked to end, a runtime that takes its time to close (longer than the command's 200 ms)
// ends by itself: it is not killed half-way.
TEST_F(SidecarTest, ARuntimeThatTakesItsTimeToEndIsNotKilled) {
  const auto done = home() / "closed-cleanly";
  const int pid = start_scripted_runtime("sleep 1; touch \"" + done.string() + "\"; exit 0");
  ASSERT_GT(pid, 0);
  kav::Reply r = call("stop_sidecar");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(sidecar_running(*app.state.runtime.sidecar));
  ASSERT_TRUE(wait_process_gone(pid));
  EXPECT_TRUE(std::filesystem::exists(done)) << "the runtime was killed before it could close";
}

TEST_F(SidecarTest, RuntimeThatIgnoresTerminationIsKilled) {
  const int pid = start_scripted_runtime("");
  ASSERT_GT(pid, 0);
  stop_sidecar(app.state);
  EXPECT_TRUE(process_alive(pid)) << "killed at once, with no time to end by itself";
  EXPECT_TRUE(wait_process_gone(pid, 15s));
}

}  // namespace
}  // namespace kav::test
