// runtime_status, telemetry, artifacts, approvals, capabilities and approval decisions.
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace kav::test {
namespace {

// These tests call the runtime commands through the dispatcher and check how each one treats a
// good answer, a 404, a 500 and bad arguments. Most set a gateway route, call the command and
// compare the JSON reply, registering the same route again to change the answer halfway through a
// test. Several also check the recorded requests, to show that a command sent the right body or
// stopped before sending. Errors come in two shapes: a plain string when the arguments do not fit
// the command, and an object with "kind" and "message" when the command itself fails.
class RuntimeInfoTest : public RuntimeFixture {};

TEST_F(RuntimeInfoTest, StatusWithoutDetailSendsNoDetailedRequest) {
  // A missing, null or false "detalle" must behave alike: "raw" stays an empty object and neither
  // detail endpoint is asked.
  for (Json args : {Json::object(), Json({{"detalle", nullptr}}), Json({{"detalle", false}})}) {
    kav::Reply r = call("runtime_status", args);
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["raw"], Json::object());
    EXPECT_EQ(r.value["status"]["api_reachable"], true);
  }
  EXPECT_EQ(agent.count("GET", "/health/detailed"), 0u);
  EXPECT_EQ(agent.count("GET", "/v1/runtime/status"), 0u);
}

TEST_F(RuntimeInfoTest, StatusDetailFallsBackToRuntimeStatusThenToEmpty) {
  agent.on(Role::Gateway, "GET", "/health/detailed", test::Reply::json({{"db", "ok"}}));
  kav::Reply r = call("runtime_status", {{"detalle", true}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["raw"], Json({{"db", "ok"}}));

  agent.on(Role::Gateway, "GET", "/health/detailed", test::Reply::status_only(404));
  agent.on(Role::Gateway, "GET", "/v1/runtime/status", test::Reply::json({{"uptime", 12}}));
  r = call("runtime_status", {{"detalle", true}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["raw"], Json({{"uptime", 12}}));

  // The 404 for the detailed health route is still in place, so both sources now fail. The command
  // still succeeds, because the detail is an extra and its loss must not hide the basic status.
  agent.on(Role::Gateway, "GET", "/v1/runtime/status", test::Reply::text("boom", "text/plain", 500));
  r = call("runtime_status", {{"detalle", true}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["raw"], Json::object());
}

TEST_F(RuntimeInfoTest, StatusRejectsADetailThatIsNotABoolean) {
  kav::Reply r = call("runtime_status", {{"detalle", "yes"}});
  ASSERT_FALSE(r.ok);
  ASSERT_TRUE(r.value.is_string());
  // Comparing rfind from position 0 with 0 tests for a prefix, so the wording after it, which
  // explains the type mismatch, is left open.
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `detalle` for command `runtime_status`", 0), 0u);
  // The arguments are checked before the gateway is probed, so a bad call causes no health
  // request.
  EXPECT_EQ(agent.count("GET", "/v1/health"), 0u);
}

TEST_F(RuntimeInfoTest, ReadersAndTheirFallbacks) {
  struct Case {
    const char* command;
    const char* path;
    Json fallback;
  };
  // The fallback is the reply expected on a 404, which these readers take as a gateway without the
  // feature. A 500 is passed on as an error.
  const std::vector<Case> cases = {
      {"runtime_telemetry", "/v1/runtime/telemetry", {{"supported", false}}},
      {"runtime_artifacts", "/v1/runtime/artifacts", {{"artifacts", Json::array()}}},
      {"runtime_approvals", "/v1/capabilities", {{"approvals", Json::array()}}},
  };
  for (const auto& c : cases) {
    // The answer repeats its own path, so a command that read the wrong endpoint would not match.
    Json value = {{"from", c.path}};
    agent.on(Role::Gateway, "GET", c.path, test::Reply::json(value));
    kav::Reply r = call(c.command);
    ASSERT_TRUE(r.ok) << c.command;
    // This command does not hand the answer through: it wraps it under "capabilities" beside an
    // empty approvals list. On a 404 the "capabilities" member is absent altogether.
    if (std::string(c.command) == "runtime_approvals") {
      EXPECT_EQ(r.value, Json({{"approvals", Json::array()}, {"capabilities", value}}));
    } else {
      EXPECT_EQ(r.value, value) << c.command;
    }

    agent.on(Role::Gateway, "GET", c.path, test::Reply::status_only(404));
    r = call(c.command);
    ASSERT_TRUE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.fallback) << c.command;

    agent.on(Role::Gateway, "GET", c.path, test::Reply::text("fallo", "text/plain", 500));
    r = call(c.command);
    ASSERT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, Json({{"kind", "gateway_response"}, {"message", "gateway returned 500: fallo"}})) << c.command;
  }
}

TEST_F(RuntimeInfoTest, CapabilitiesPassEveryErrorOn) {
  agent.on(Role::Gateway, "GET", "/v1/capabilities", test::Reply::json({{"approvals", true}}));
  kav::Reply r = call("gateway_capabilities");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json({{"approvals", true}}));

  // The same path answering 404 gives runtime_approvals a fallback, but here the caller asked for
  // the capabilities themselves, so their absence is an error.
  agent.on(Role::Gateway, "GET", "/v1/capabilities", test::Reply::text("no", "text/plain", 404));
  r = call("gateway_capabilities");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "gateway_response");
}

TEST_F(RuntimeInfoTest, ReadersWithoutApiKeyReject) {
  // With the key gone from the keyring the command rejects with its own kind instead of using the
  // "supported: false" fallback, so a set-up problem is not mistaken for a missing feature.
  app.keyring->remove("kav-api-key");
  kav::Reply r = call("runtime_telemetry");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "missing_api_key");
}

TEST_F(RuntimeInfoTest, ResolveApprovalPostsTheDecision) {
  agent.on(Role::Gateway, "POST", "/v1/runs/*/approval", test::Reply::status_only(204));
  kav::Reply r = call("resolve_approval", {{"runId", "run_1-a"}, {"requestId", "req-9"}, {"choice", "session"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  auto sent = agent.requests("POST", "/v1/runs/run_1-a/approval");
  ASSERT_EQ(sent.size(), 1u);
  // The two ids travel differently: runId goes into the path, while requestId goes into the body,
  // renamed to request_id.
  EXPECT_EQ(sent[0].json(), Json({{"choice", "session"}, {"request_id", "req-9"}}));
}

TEST_F(RuntimeInfoTest, ResolveApprovalPassesTheGatewayErrorOn) {
  agent.on(Role::Gateway, "POST", "/v1/runs/*/approval", test::Reply::text("gone", "text/plain", 410));
  kav::Reply r = call("resolve_approval", {{"runId", "r"}, {"requestId", "q"}, {"choice", "deny"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json({{"kind", "gateway_response"}, {"message", "gateway returned 410: gone"}}));
}

TEST_F(RuntimeInfoTest, ResolveApprovalValidatesBeforeSending) {
  const std::string choice_error = "invalid configuration: elección de aprobación no válida: ";
  const std::string id_error = "invalid configuration: aprobación sin run o sin petición";
  struct Case {
    std::string run, request, choice, message;
  };
  // Choices are compared exactly, so "Once" is refused for its capital. An id is refused when it
  // is empty, longer than 256 characters or contains a slash, a blank or a non-ASCII letter. The
  // run id becomes part of the path, where a slash would change the route.
  const std::vector<Case> cases = {
      {"r", "q", "Once", choice_error + "Once"},
      {"r", "q", "always", choice_error + "always"},
      {"", "q", "bad", choice_error + "bad"},  // the choice is checked first
      {"", "q", "once", id_error},
      {std::string(257, 'a'), "q", "once", id_error},
      {"r", "a/b", "once", id_error},
      {"r", "a b", "once", id_error},
      {"r", "ñ", "once", id_error},
      {"r", "", "deny", id_error},
  };
  for (const auto& c : cases) {
    kav::Reply r = call("resolve_approval", {{"runId", c.run}, {"requestId", c.request}, {"choice", c.choice}});
    ASSERT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.value, Json({{"kind", "invalid_config"}, {"message", c.message}}));
  }
  // Looks through every recorded request, whatever its path, so a decision posted to a wrong
  // address would be caught too.
  for (const auto& req : agent.requests()) EXPECT_NE(req.method, "POST") << req.target();

  agent.on(Role::Gateway, "POST", "/v1/runs/*/approval", test::Reply::status_only(200));
  // The upper limit itself is accepted: 256 characters pass, while the 257 in the table above
  // fail.
  kav::Reply r =
      call("resolve_approval", {{"runId", std::string(256, 'a')}, {"requestId", "q"}, {"choice", "once"}});
  EXPECT_TRUE(r.ok) << r.value.dump();
}

TEST_F(RuntimeInfoTest, ResolveApprovalNeedsEveryArgument) {
  kav::Reply r = call("resolve_approval", {{"runId", "r"}, {"choice", "once"}});
  ASSERT_FALSE(r.ok);
  // A missing key is reported by the argument check, before the command's own validation, so the
  // error is a plain string and not an object of kind "invalid_config".
  EXPECT_EQ(r.value, "invalid args `requestId` for command `resolve_approval`: command resolve_approval missing "
                     "required key requestId");
}

}  // namespace
}  // namespace kav::test
