// The sidecar slot: one child at most, freed when it exits, ended by stop_sidecar.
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

TEST_F(SidecarTest, ChildThatDiedIsFreedAndStartedAgain) {
  fake.set_exit("gateway", 3);
  probe_runtime(app.state);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  ASSERT_TRUE(wait_process_gone(*fake.last_pid("gateway")));
  // GLib reaps the child on its own thread; the slot notices on the next look.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (sidecar_running(*app.state.runtime.sidecar) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(sidecar_running(*app.state.runtime.sidecar));

  fake.set_exit("gateway", 0);
  fake.set_hang("gateway");
  RuntimeHealth h = probe_runtime(app.state);
  EXPECT_TRUE(h.child_running);
  ASSERT_TRUE(fake.wait_calls("gateway", 2));
}

TEST_F(SidecarTest, ChildKilledFromOutsideIsNotReportedAsRunning) {
  probe_runtime(app.state);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  int pid = *fake.last_pid("gateway");
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_process_gone(pid));
  auto until = std::chrono::steady_clock::now() + 5s;
  while (sidecar_running(*app.state.runtime.sidecar) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(sidecar_running(*app.state.runtime.sidecar));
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

TEST_F(SidecarTest, RuntimeThatIgnoresTerminationIsKilled) {
  // A child that traps SIGTERM, written as its own small script.
  auto script = home() / "stubborn";
  {
    std::ofstream out(script);
    // The pid file is renamed into place: the test polls for it and must not read it empty.
    const std::string pid_file = (home() / "stubborn.pid").string();
    out << "#!/bin/sh\ntrap '' TERM\necho $$ > \"" << pid_file << ".tmp\" && mv \"" << pid_file << ".tmp\" \"" << pid_file
        << "\"\nwhile :; do sleep 1; done\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  app.edit_config([&](AppConfig& c) { c.runtime.ostrel_binary = script.string(); });
  probe_runtime(app.state);
  auto pid_file = home() / "stubborn.pid";
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  stop_sidecar(app.state);

  EXPECT_TRUE(wait_process_gone(pid));
}

}  // namespace
}  // namespace kav::test
