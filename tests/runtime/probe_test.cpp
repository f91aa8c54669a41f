// The health probe of the active gateway and what it reports.
#include <gtest/gtest.h>

#include "core/credentials.hpp"
#include "gateway/http.hpp"
#include "keyring_fakes.hpp"
#include "runtime_fixture.hpp"

namespace kav::test {
namespace {

using namespace std::chrono_literals;

class ProbeTest : public RuntimeFixture {};

TEST_F(ProbeTest, HealthyGatewayFillsEveryMember) {
  auto runtime_home = home() / "agent";
  touch(runtime_home / "config.yaml");
  touch(runtime_home / "USER.md");
  touch(runtime_home / "MEMORY.md");
  // The config path and the memory files expected below are all under this configured home, not
  // under the default one.
  app.edit_config([&](AppConfig& c) { c.gateway.ostrel_home = runtime_home.string(); });
  Json health = {{"status", "ok"},
                 {"profile", {{"label", "Trabajo"}, {"usingRequestedProfile", true}}},
                 {"mcp_servers", Json::array({{{"name", "files"}}, {{"name", "web"}}})}};
  agent.on(Role::Gateway, "GET", "/v1/health", test::Reply::json(health));

  RuntimeHealth h = probe_runtime(app.state);

  EXPECT_TRUE(h.api_reachable);
  EXPECT_EQ(h.api_message, "gateway responded to /v1/health");
  EXPECT_EQ(h.ostrel_path, fake.executable().string());
  EXPECT_EQ(h.config_path, (runtime_home / "config.yaml").string());
  EXPECT_EQ(h.profile_context, health["profile"]);
  EXPECT_EQ(h.mcp_servers.size(), 2u);
  EXPECT_EQ(h.memory_files_present,
            (std::vector<std::string>{(runtime_home / "USER.md").string(), (runtime_home / "MEMORY.md").string()}));
  // A healthy probe leaves no failure text and starts no process, even though launching has not
  // been switched off.
  EXPECT_FALSE(h.last_failure_text);
  EXPECT_FALSE(h.child_running);
  EXPECT_EQ(fake.calls("gateway"), 0);

  auto probes = agent.requests("GET", "/v1/health");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].header("Authorization"), std::string("Bearer ") + kFakeApiKey);
  EXPECT_FALSE(probes[0].header("User-Agent").has_value());
  EXPECT_EQ(agent.count("GET", "/"), 1u);  // the dashboard check, without credentials
  EXPECT_FALSE(agent.requests("GET", "/")[0].header("Cookie").has_value());

  Json j = runtime_health_to_json(h);
  std::vector<std::string> keys;
  // The keys are compared in the order they are written, with "api_reachable" before
  // "api_message", so the JSON type must keep insertion order and not sort.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"api_reachable", "api_message", "ostrel_path", "config_path",
                                            "child_running", "profile_context", "memory_files_present",
                                            "mcp_servers", "last_failure_text"}));
}

// A missing key does not stop the probe; the request goes out without the header and the gateway
// decides.
TEST_F(ProbeTest, NoStoredKeySendsNoHeader) {
  app.keyring->remove("kav-api-key");
  probe_runtime(app.state);
  auto probes = agent.requests("GET", "/v1/health");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].header("Authorization").has_value());
}

TEST_F(ProbeTest, LockedKeyringStillProbes) {
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  // From here on the store answers with an error, which is a different case from holding no key.
  // Both must lead to a request without the header.
  app.keyring->set_failure("locked");
  RuntimeHealth h = probe_runtime(app.state);
  app.keyring->set_failure(std::nullopt);
  auto probes = agent.requests("GET", "/v1/health");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].header("Authorization").has_value());
  // The fake gateway refuses a request without the key; the store's failure is not the story.
  EXPECT_EQ(h.api_message.rfind("gateway returned 401: ", 0), 0u) << h.api_message;
}

// The key of the connection the user switched away from stays in the store (its deletion
// failed), yet the probe of the new gateway never carries it.
TEST_F(ProbeTest, AForgottenKeyIsNeverSentThoughTheStoreStillHoldsIt) {
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  // The wrapper stands in front of the same store, so app.keyring can still show afterwards what
  // the store really holds.
  app.services->keyring = std::make_shared<RefusingDeletes>(app.keyring);
  forget_keyring_entries_later(app.state, {kKeyringApiKey, kKeyringSessionCookie});
  // The deletion runs as a background task. Checking earlier could find the key merely because the
  // task had not run yet, and the test would then prove nothing.
  ASSERT_TRUE(app.services->tasks->wait_idle(10s));
  ASSERT_EQ(app.keyring_value(kKeyringApiKey), kFakeApiKey) << "the deletion was meant to fail";

  probe_runtime(app.state);
  auto probes = agent.requests("GET", "/v1/health");
  ASSERT_EQ(probes.size(), 1u);
  // The streamed value is evaluated only when the expectation fails, which is exactly when the
  // header exists to be dereferenced.
  EXPECT_FALSE(probes[0].header("Authorization").has_value()) << *probes[0].header("Authorization");
}

TEST_F(ProbeTest, SilentDashboardMakesTheGatewayUnhealthy) {
  // Nothing listens on this port, so the dashboard check fails while the gateway goes on
  // answering. Both have to answer for the runtime to count as reachable.
  int port = unused_local_port();
  set_dashboard("127.0.0.1", port);
  agent.on(Role::Gateway, "GET", "/v1/health", test::Reply::json({{"profile", {{"label", "x"}}}}));

  RuntimeHealth h = probe_runtime(app.state);

  std::string text = "el gateway responde, pero http://127.0.0.1:" + std::to_string(port) + " no contesta";
  EXPECT_FALSE(h.api_reachable);
  EXPECT_EQ(h.api_message, text);
  EXPECT_EQ(h.last_failure_text, text);
  // The gateway did send a profile, but it is dropped once the dashboard fails, so a failed probe
  // carries no half of a good one.
  EXPECT_TRUE(h.profile_context.is_null());
  EXPECT_EQ(fake.calls("gateway"), 0);  // the gateway answered: nothing to launch
}

// For the dashboard it is enough that something answers over HTTP; the status is not judged,
// unlike the gateway's.
TEST_F(ProbeTest, DashboardErrorStatusStillCountsAsAnswering) {
  for (int status : {404, 500}) {
    agent.on(Role::Dashboard, "GET", "/", test::Reply::status_only(status));
    EXPECT_TRUE(probe_runtime(app.state).api_reachable) << status;
  }
}

// A status from the gateway is a final answer. One request is made, the key is not fetched again
// from the dashboard, and the clock shows that no retry wait took place.
TEST_F(ProbeTest, RefusedStatusIsNeitherRetriedNorRefreshed) {
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  agent.on(Role::Gateway, "GET", "/v1/health", test::Reply::text("nope", "text/plain", 401));

  RuntimeHealth h = probe_runtime(app.state);

  EXPECT_FALSE(h.api_reachable);
  EXPECT_EQ(h.api_message, "gateway returned 401: nope");
  EXPECT_EQ(h.last_failure_text, h.api_message);
  EXPECT_EQ(agent.count("GET", "/v1/health"), 1u);
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 0u);
  EXPECT_EQ(app.clock->slept(), 0ms);
}

TEST_F(ProbeTest, LoginPageInsteadOfJsonIsExplained) {
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  // The leading newline and spaces are there to be trimmed, and the run of x makes the page longer
  // than the excerpt that is quoted.
  std::string page = "\n   <!doctype html><html><head><title>Iniciar sesión</title></head><body>" + std::string(100, 'x') +
                     "</body></html>";
  agent.on(Role::Gateway, "GET", "/v1/health", test::Reply::text(page, "text/html"));

  RuntimeHealth h = probe_runtime(app.state);

  // The markup before the x run is 69 characters, so 11 of the 100 x fit. The "ó" takes two bytes
  // but counts as one, so the cut is made by characters and cannot split a letter.
  std::string start = "<!doctype html><html><head><title>Iniciar sesión</title></head><body>" + std::string(11, 'x');  // 80 characters
  EXPECT_EQ(h.api_message, "gateway returned 200: " + agent.gateway_base() +
                               " respondió 200 OK pero el cuerpo no es JSON \u2014 no es un gateway sano (una "
                               "redirección a una pantalla de login también responde 200). Empieza por: " +
                               start);
}

TEST_F(ProbeTest, AnswerCutShortIsUnreadable) {
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  test::Reply cut;
  // The body stops in the middle of a JSON string and the connection is then closed, so the
  // request was accepted but its answer cannot be read. That is reported apart from a failed
  // connection, and it is not tried again.
  cut.stream = std::vector<StreamChunk>{{"{\"status\": \"o"}};
  cut.close_early = true;
  agent.on(Role::Gateway, "GET", "/v1/health", cut);

  RuntimeHealth h = probe_runtime(app.state);

  EXPECT_EQ(h.api_message.rfind("gateway is not reachable: probe response unreadable for " + agent.gateway_base() + ": ", 0),
            0u)
      << h.api_message;
  EXPECT_EQ(agent.count("GET", "/v1/health"), 1u);
}

// Only a gateway that cannot be reached gets retries, and only after the last one is the sidecar
// started. The launch does not change the verdict: the result still says unreachable and keeps the
// probe's message, with child_running as the one sign of the new process.
TEST_F(ProbeTest, UnreachableLocalGatewayRetriesThenLaunchesTheSidecar) {
  int port = refuse_gateway();

  RuntimeHealth h = probe_runtime(app.state);

  // Four attempts: waits of 300, 900 and 1800 ms between them.
  EXPECT_EQ(app.clock->slept(), 3000ms);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(h.api_message.rfind("gateway is not reachable: probe failed for " + base + ": ", 0), 0u) << h.api_message;
  EXPECT_EQ(h.last_failure_text, h.api_message);
  EXPECT_FALSE(h.api_reachable);
  EXPECT_TRUE(h.child_running);

  // The child records its call in its own time, possibly after the probe has returned, so its
  // arguments and environment can be read only after this wait.
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  EXPECT_EQ(fake.last_args("gateway"), std::vector<std::string>{"gateway"});
  // The runtime's own default, as it reads it (it expands "~" itself).
  EXPECT_EQ(fake.last_env("gateway")["OSTREL_HOME"], "~/.ostrel");
}

// The counterpart of the default seen above: a configured home is handed to the sidecar in
// OSTREL_HOME.
TEST_F(ProbeTest, SidecarGetsTheConfiguredHome) {
  refuse_gateway();
  app.edit_config([&](AppConfig& c) { c.gateway.ostrel_home = (home() / "elsewhere").string(); });
  probe_runtime(app.state);
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  EXPECT_EQ(fake.last_env("gateway")["OSTREL_HOME"], (home() / "elsewhere").string());
}

// The program's own OSTREL_HOME tells the probe where to look, but the sidecar it starts
// gets the configured home or the runtime's default, whatever that variable holds.
TEST_F(ProbeTest, SidecarHomeIsTheConfiguredOneOrTheDefaultWhateverTheEnvironment) {
  refuse_gateway();
  ScopedEnv var("OSTREL_HOME", (home() / "from-env").string());
  RuntimeHealth h = probe_runtime(app.state);
  // Shows that the variable did reach the probe, so the default found in the sidecar below is a
  // choice and not a variable that was never read.
  EXPECT_EQ(h.config_path, (home() / "from-env" / "config.yaml").string());
  ASSERT_TRUE(fake.wait_calls("gateway", 1));
  EXPECT_EQ(fake.last_env("gateway")["OSTREL_HOME"], "~/.ostrel");
}

TEST_F(ProbeTest, NonLocalGatewayIsNeverLaunched) {
  // A loopback address other than the four local spellings counts as another machine.
  set_gateway("127.0.0.2", unused_local_port());
  RuntimeHealth h = probe_runtime(app.state);
  EXPECT_FALSE(h.api_reachable);
  EXPECT_FALSE(h.child_running);
  EXPECT_EQ(fake.calls("gateway"), 0);
}

TEST_F(ProbeTest, AutoLaunchOffStartsNothing) {
  refuse_gateway();
  app.edit_config([](AppConfig& c) { c.runtime.auto_launch = false; });
  RuntimeHealth h = probe_runtime(app.state);
  EXPECT_FALSE(h.child_running);
  EXPECT_EQ(h.last_failure_text, h.api_message);
  EXPECT_EQ(fake.calls("gateway"), 0);
}

TEST_F(ProbeTest, ConfiguredBinaryThatIsMissingFallsBackForDisplayButNotForLaunch) {
  refuse_gateway();
  std::string missing = (home() / "no-such-ostrel").string();
  app.edit_config([&](AppConfig& c) { c.runtime.ostrel_binary = missing; });

  RuntimeHealth h = probe_runtime(app.state);

  // The path shown comes from the search on PATH, while the launch insists on the configured file
  // and fails. An ostrel_path in the result therefore does not mean that this file is the one
  // started.
  EXPECT_EQ(h.ostrel_path, fake.executable().string());
  ASSERT_TRUE(h.last_failure_text);
  EXPECT_EQ(h.last_failure_text->rfind("internal error: failed to spawn ostrel: ", 0), 0u) << *h.last_failure_text;
  // The failed launch replaces the probe's failure in last_failure_text, while api_message still
  // tells why the gateway was not reached.
  EXPECT_NE(*h.last_failure_text, h.api_message);
  EXPECT_FALSE(h.child_running);
}

TEST_F(ProbeTest, ConfiguredBinaryThatExistsIsReportedAsItIs) {
  // A second executable beside the fixture's own, so that the configured path can be told apart
  // from the one found on PATH.
  FakeOstrel other;
  app.edit_config([&](AppConfig& c) { c.runtime.ostrel_binary = other.executable().string(); });
  EXPECT_EQ(probe_runtime(app.state).ostrel_path, other.executable().string());
}

TEST_F(ProbeTest, NoExecutableAnywhere) {
  refuse_gateway();
  ScopedEnv path("PATH", original_path());

  RuntimeHealth h = probe_runtime(app.state);

  EXPECT_FALSE(h.ostrel_path);
  // With nothing configured and nothing on PATH the launch ends at the lookup, so the text differs
  // from the "failed to spawn" of a configured file that is missing.
  EXPECT_EQ(h.last_failure_text, "internal error: ostrel binary not found on PATH");
  EXPECT_FALSE(h.child_running);
}

}  // namespace
}  // namespace kav::test
