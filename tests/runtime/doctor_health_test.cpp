// runtime_doctor and runtime_health: the doctor run, its time limit, the seven checks.
#include <gtest/gtest.h>

#include <future>

#include "commands/runtime_checks.hpp"
#include "runtime_fixture.hpp"

namespace kav::test {
namespace {

using namespace std::chrono_literals;

class DoctorTest : public RuntimeFixture {};

TEST_F(DoctorTest, SuccessAnswersStandardOutputAlone) {
  fake.set_stdout("doctor", "todo en orden\n");
  // The text on standard error is there to be left out: with exit code 0 it must not reach the
  // answer.
  fake.set_stderr("doctor", "ruido\n");
  kav::Reply r = call("runtime_doctor");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json({{"output", "todo en orden\n"}}));
  EXPECT_EQ(fake.last_args("doctor"), std::vector<std::string>{"doctor"});
}

// A failing exit code is still a successful reply. It only changes the output, which then carries
// both streams with a "[stderr]" line between them.
TEST_F(DoctorTest, NonZeroExitJoinsBothStreams) {
  fake.set_stdout("doctor", "uno");
  fake.set_stderr("doctor", "dos");
  fake.set_exit("doctor", 2);
  kav::Reply r = call("runtime_doctor");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["output"], "uno\n[stderr]\ndos");
}

TEST_F(DoctorTest, InvalidUtf8IsReplaced) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\xffb" would
  // be read as one escape. The byte 0xFF never occurs in UTF-8 and comes out as U+FFFD, the bytes
  // EF BF BD.
  fake.set_stdout("doctor", "a\xff" "b");
  kav::Reply r = call("runtime_doctor");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["output"], "a\xef\xbf\xbd" "b");
}

TEST_F(DoctorTest, MissingExecutableRejects) {
  // Putting back the PATH from before the fake was added hides the fake executable until the end
  // of the scope. The test needs that PATH to hold no ostrel of its own.
  ScopedEnv path("PATH", original_path());
  kav::Reply r = call("runtime_doctor");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json({{"kind", "internal"}, {"message", "internal error: ostrel binary not found on PATH"}}));
}

TEST_F(DoctorTest, ConfiguredExecutableThatCannotRunRejects) {
  // The fake is still on PATH here, so the rejection shows that a configured executable is used as
  // given, with no fall back to the search. Only the start of the message is compared, since the
  // rest depends on why the start failed.
  app.edit_config([&](AppConfig& c) { c.runtime.ostrel_binary = (home() / "missing").string(); });
  kav::Reply r = call("runtime_doctor");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "internal");
  EXPECT_EQ(r.value["message"].get<std::string>().rfind("internal error: failed to run ostrel doctor: ", 0), 0u);
}

TEST_F(DoctorTest, HangingDoctorIsKilledAtTheTimeLimit) {
  fake.set_stdout("doctor", "pensando…\n");
  fake.set_hang("doctor");
  // The call blocks until the fake clock reaches the limit, so it runs on another thread while
  // this one moves the clock. Waiting for the recorded call first makes sure there is a process to
  // kill and a pid to read.
  auto pending = std::async(std::launch::async, [&] { return call("runtime_doctor"); });
  ASSERT_TRUE(fake.wait_calls("doctor", 1));
  int pid = *fake.last_pid("doctor");

  // The limit is 120 s, so the clock first stands at 119 s and the call must still be pending. The
  // 200 ms are real time, given to the other thread to finish wrongly if it is going to. The last
  // second then reaches the limit exactly.
  app.clock->advance(kDoctorTimeLimit - 1s);
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);  // still within the limit
  app.clock->advance(1s);

  kav::Reply r = pending.get();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json({{"kind", "timeout"}, {"message", "operation timed out after 120000 ms"}}));
  // The timeout reply alone would not show that the child was ended, so the process itself is
  // checked.
  EXPECT_TRUE(wait_process_gone(pid));
}

// Every check has its own source here: the files feed config-home and memory-files, the gateway's
// answer feeds profile-context and mcp-config, and the fake executable feeds ostrel-binary and
// doctor. Taking one away should fail only the checks that rest on it.
TEST_F(DoctorTest, HealthOfAHealthyRuntimePassesEverything) {
  auto runtime_home = home() / ".ostrel";
  touch(runtime_home / "config.yaml");
  touch(runtime_home / "USER.md");
  touch(runtime_home / "memory.md");
  agent.on(Role::Gateway, "GET", "/v1/health",
           test::Reply::json({{"profile", {{"label", "Principal"}, {"usingRequestedProfile", true}}},
                              {"mcp_servers", Json::array({"a", "b", "c"})}}));

  kav::Reply r = call("runtime_health");

  ASSERT_TRUE(r.ok) << r.value.dump();
  const Json& checks = r.value["checks"];
  ASSERT_EQ(checks.size(), 7u);
  std::vector<std::string> keys;
  for (const auto& c : checks) {
    keys.push_back(c["key"]);
    EXPECT_TRUE(c["ok"].get<bool>()) << c.dump();
  }
  // The order is part of the answer. Other tests in this suite pick checks by position, such as
  // checks[6] for the doctor.
  EXPECT_EQ(keys, (std::vector<std::string>{"ostrel-binary", "config-home", "api-reachability", "profile-context",
                                            "memory-files", "mcp-config", "doctor"}));
  EXPECT_EQ(checks[0]["detail"], "Detected Ostrel binary at " + fake.executable().string() + ".");
  EXPECT_EQ(checks[1]["detail"], "Config path: " + (runtime_home / "config.yaml").string());
  EXPECT_EQ(checks[2]["detail"], "gateway responded to /v1/health");
  EXPECT_EQ(checks[3]["detail"], "Principal");
  EXPECT_EQ(checks[4]["detail"], "Detected memory files: " + (runtime_home / "USER.md").string() + ", " +
                                     (runtime_home / "memory.md").string() + ".");
  EXPECT_EQ(checks[5]["detail"], "3 MCP server(s) configured.");
  EXPECT_EQ(checks[6]["detail"], "Ostrel doctor completed successfully.");
  EXPECT_EQ(r.value["summary"], Json({{"okCount", 7}, {"failingCount", 0}}));
  EXPECT_EQ(r.value["status"]["api_reachable"], true);
  EXPECT_EQ(fake.calls("doctor"), 1);
}

// The command itself succeeds even when nothing is found, and the failures are carried by the
// checks and the summary.
TEST_F(DoctorTest, HealthWithoutAnyRuntime) {
  refuse_gateway();
  ScopedEnv path("PATH", original_path());

  kav::Reply r = call("runtime_health");

  ASSERT_TRUE(r.ok) << r.value.dump();
  const Json& checks = r.value["checks"];
  EXPECT_FALSE(checks[0]["ok"].get<bool>());
  EXPECT_EQ(checks[0]["detail"], "Ostrel binary was not detected on PATH.");
  // The path is shown although no file is there, so the detail text says nothing about whether the
  // check passed.
  EXPECT_EQ(checks[1]["detail"], "Config path: " + (home() / ".ostrel" / "config.yaml").string());
  EXPECT_FALSE(checks[1]["ok"].get<bool>());
  EXPECT_FALSE(checks[6]["ok"].get<bool>());
  // The doctor's own error is not shown; the probe's last failure is.
  EXPECT_EQ(checks[6]["detail"], "internal error: ostrel binary not found on PATH");
  EXPECT_EQ(r.value["summary"], Json({{"okCount", 0}, {"failingCount", 7}}));
}

// No exit code is set, so the text alone fails the check. The next test is the reverse: exit code
// 1 passes because neither "aviso" nor "lento" contains the word.
TEST_F(DoctorTest, DoctorMentioningAnErrorFailsItsCheck) {
  fake.set_stdout("doctor", "Error: config.yaml is missing\n");
  kav::Reply r = call("runtime_health");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.value["checks"][6]["ok"].get<bool>());
  EXPECT_EQ(r.value["checks"][6]["detail"], "Ostrel doctor failed.");
}

TEST_F(DoctorTest, NonZeroDoctorWithoutTheWordPasses) {
  fake.set_stdout("doctor", "aviso");
  fake.set_stderr("doctor", "lento");
  fake.set_exit("doctor", 1);
  kav::Reply r = call("runtime_health");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value["checks"][6]["ok"].get<bool>());
}

// ---- the checks alone ----

struct CheckCase {
  const char* name;
  // Applied to a default RuntimeHealth, so each row states only what differs from an empty probe.
  std::function<void(RuntimeHealth&)> edit;
  // The doctor's verdict, handed to runtime_health_answer separately because it is not part of the
  // probe.
  bool doctor;
  // Picks the one check the row is about; the others are only counted.
  const char* key;
  bool ok;
  std::string detail;
};

TEST(RuntimeChecks, Table) {
  // In the profile rows the flag alone decides "ok" and the label only the text. A true flag
  // without a label therefore passes with "Profile context unavailable.", while "Ventas" with a
  // false flag fails under its own name. The flag must be a JSON boolean and the label a string,
  // so "true" and 3 count as absent. In the doctor rows the probe's failure text is shown only
  // when the doctor failed.
  const std::vector<CheckCase> cases = {
      {"config path without file", [](RuntimeHealth& h) { h.config_path = "/nonexistent/config.yaml"; }, true,
       "config-home", false, "Config path: /nonexistent/config.yaml"},
      {"no config path", [](RuntimeHealth&) {}, true, "config-home", false, "Runtime config path is unavailable."},
      {"requested profile without label",
       [](RuntimeHealth& h) { h.profile_context = {{"usingRequestedProfile", true}}; }, true, "profile-context", true,
       "Profile context unavailable."},
      {"label but other profile",
       [](RuntimeHealth& h) { h.profile_context = {{"usingRequestedProfile", false}, {"label", "Ventas"}}; }, true,
       "profile-context", false, "Ventas"},
      {"flag as text is not true",
       [](RuntimeHealth& h) { h.profile_context = {{"usingRequestedProfile", "true"}, {"label", 3}}; }, true,
       "profile-context", false, "Profile context unavailable."},
      {"profile not an object", [](RuntimeHealth& h) { h.profile_context = "default"; }, true, "profile-context",
       false, "Profile context unavailable."},
      {"no memory files", [](RuntimeHealth&) {}, true, "memory-files", false,
       "No USER.md or MEMORY.md files were detected."},
      {"one mcp server", [](RuntimeHealth& h) { h.mcp_servers = {Json::object()}; }, true, "mcp-config", true,
       "1 MCP server(s) configured."},
      {"no mcp servers", [](RuntimeHealth&) {}, true, "mcp-config", false, "No MCP servers configured for this profile."},
      {"doctor failed with a probe failure", [](RuntimeHealth& h) { h.last_failure_text = "gateway caído"; }, false,
       "doctor", false, "gateway caído"},
      {"doctor failed alone", [](RuntimeHealth&) {}, false, "doctor", false, "Ostrel doctor failed."},
      {"doctor passed despite a probe failure", [](RuntimeHealth& h) { h.last_failure_text = "x"; }, true, "doctor",
       true, "Ostrel doctor completed successfully."},
      {"api message either way", [](RuntimeHealth& h) { h.api_message = "sin conexión"; }, true, "api-reachability",
       false, "sin conexión"},
  };
  for (const auto& c : cases) {
    RuntimeHealth h;
    c.edit(h);
    Json answer = runtime_health_answer(h, c.doctor);
    // Points into answer, which lives until the end of the iteration. It stays null when no check
    // has the key, and the ASSERT below then ends the whole test before it is dereferenced.
    const Json* found = nullptr;
    for (const auto& check : answer["checks"]) {
      if (check["key"] == c.key) found = &check;
    }
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ((*found)["ok"], c.ok) << c.name;
    EXPECT_EQ((*found)["detail"], c.detail) << c.name;
    // Whatever the row changes, passed and failed checks must add up to all seven.
    EXPECT_EQ(answer["summary"]["okCount"].get<int>() + answer["summary"]["failingCount"].get<int>(), 7) << c.name;
  }
}

// Advice is attached to the check, not to its result. The lists are compared by position, so both
// calls must give the checks in the same number and order.
TEST(RuntimeChecks, RemediationIsTheSamePassedOrFailed) {
  RuntimeHealth good;
  good.ostrel_path = "/usr/bin/ostrel";
  good.api_reachable = true;
  auto passed = runtime_checks(good, true);
  auto failed = runtime_checks(RuntimeHealth{}, false);
  for (std::size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(passed[i].remediation, failed[i].remediation);
  EXPECT_EQ(passed[0].remediation, "Install Ostrel locally and make sure `ostrel` is available on PATH.");
}

TEST(DoctorVerdict, IgnoresCase) {
  EXPECT_TRUE(doctor_text_passes("all fine"));
  EXPECT_FALSE(doctor_text_passes("Error: x"));
  // The word is matched inside longer ones too, so "ERRORS" fails the text.
  EXPECT_FALSE(doctor_text_passes("3 ERRORS found"));
  EXPECT_TRUE(doctor_text_passes(""));
}

}  // namespace
}  // namespace kav::test
