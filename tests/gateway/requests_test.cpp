// The request helpers against the fake agent: retries and their waits, the one-time key
// refresh, status rules, the Spanish diagnostics, byte limits, the legacy flag, header
// safety and redirects.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "core/credentials.hpp"
#include "fake_agent.hpp"
#include "core/command_deadline.hpp"
#include "gateway/requests.hpp"
#include "log_capture.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using test::FakeAgent;
using test::Reply;
using test::Role;
using namespace std::chrono_literals;

// Hands back a copy of the error so that a test can look at several of its fields. If the call
// throws nothing, a non-fatal failure is recorded and a placeholder comes back, so the caller's
// checks still run. Exceptions of other types pass through and end the test.
CommandError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return CommandError::internal("none");
}

// The agent is declared before the app because the app is built from its address: it has to be
// constructed first and destroyed last. The capture lives as long as the test, so its counts add
// up over all the calls a test makes.
class Requests : public ::testing::Test {
 protected:
  Requests() : app(&agent) {}
  FakeAgent agent;
  test::TestApp app;
  test::LogCapture log{"ostrel_desktop_lib::gateway"};
};

// ---- retries ----

TEST_F(Requests, ConnectionFailuresAreRetriedTwiceWithGrowingWaits) {
  int dead = test::unused_local_port();
  app.edit_config([&](AppConfig& c) { c.gateway.groups[0].gateway.port = static_cast<std::uint16_t>(dead); });

  auto e = error_of([&] { gateway_get_json(app.state, "/v1/health"); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayUnreachable);
  // Two waits, 300 + 900 = 1200 ms, mean three attempts. slept() is a running total that is not
  // reset between calls, which is why the second helper below brings it to 2400.
  EXPECT_EQ(app.clock->slept(), 1200ms);
  EXPECT_EQ(log.count(spdlog::level::warn, "gateway request failed, retrying in 300ms: "), 1);
  EXPECT_EQ(log.count(spdlog::level::warn, "gateway request failed, retrying in 900ms: "), 1);

  // Connection failures retry for every helper, also those that never retry time-outs.
  e = error_of([&] { gateway_send_json(app.state, "/v1/runs", Json{{"x", 1}}); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayUnreachable);
  EXPECT_EQ(app.clock->slept(), 2400ms);
}

TEST_F(Requests, StatusesAreNeverRetried) {
  // A 503 is still an answer: the server was reached, so there is one request and no wait, and the
  // body's text becomes the error's detail.
  agent.on(Role::Gateway, "GET", "/v1/busy", Reply::text("ocupado", "text/plain", 503));
  auto e = error_of([&] { gateway_get_json(app.state, "/v1/busy"); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_EQ(e.status(), 503);
  EXPECT_EQ(e.detail(), "ocupado");
  EXPECT_EQ(agent.count("GET", "/v1/busy"), 1u);
  EXPECT_EQ(app.clock->slept(), 0ms);
}

TEST_F(Requests, TimeoutsAreRetriedOnlyWhenAsked) {
  Reply slow = Reply::json(Json::object());
  slow.hang = true;
  agent.on(Role::Gateway, "GET", "/v1/slow", slow);
  // Built by hand instead of through a helper, so that the attempt's own limit can be set to 100
  // ms; the configured limit cannot go below 1000 ms and would make three attempts slow.
  auto prepared = build_gateway_request(app.state, "GET", "/v1/slow");
  prepared.request.timeout = 100ms;

  // The inner catch examines the error and throws it on; without that rethrow EXPECT_THROW would
  // see the statement end normally and fail.
  EXPECT_THROW(
      {
        try {
          send_with_retry(app.state, *prepared.client, prepared.request, /*retry_timeouts=*/true);
        } catch (const http::TransportError& t) {
          EXPECT_TRUE(t.is_timeout()) << t.what();
          // The configured limit is named, not the attempt's own 100 ms; a limit under
          // the least of 1000 ms is named as the 1000 ms it is used as.
          EXPECT_EQ(map_transport_error(app.state, t).kind(), ErrorKind::Timeout);
          EXPECT_EQ(map_transport_error(app.state, t).millis(), 30000u);
          for (auto [configured, named] : {std::pair<std::uint64_t, std::uint64_t>{4500, 4500}, {500, 1000}}) {
            app.edit_config([&](AppConfig& c) { c.gateway.timeout_ms = configured; });
            EXPECT_EQ(map_transport_error(app.state, t).message(),
                      fmt::format("operation timed out after {} ms", named));
          }
          app.edit_config([&](AppConfig& c) { c.gateway.timeout_ms = 30000; });
          throw;
        }
      },
      http::TransportError);
  // Waits for the count because the client gives up on its own time and may get here before the
  // agent has recorded the third request.
  EXPECT_TRUE(agent.wait_for_count("GET", "/v1/slow", 3));
  EXPECT_EQ(app.clock->slept(), 1200ms);

  // Clears the recorded requests, so the count of 1 below belongs to the next call alone. The
  // clock is not cleared: a total still at 1200 ms shows that this call added no wait.
  agent.clear_log();
  EXPECT_THROW(send_with_retry(app.state, *prepared.client, prepared.request, false), http::TransportError);
  EXPECT_TRUE(agent.wait_for_count("GET", "/v1/slow", 1));
  EXPECT_EQ(agent.count("GET", "/v1/slow"), 1u);
  EXPECT_EQ(app.clock->slept(), 1200ms);
  agent.release_hangs();
}

// A command's time limit bounds every attempt of every request it makes: the attempt in
// flight gets only what is left, and none starts once it is spent.
TEST_F(Requests, TheCommandsTimeLimitBoundsAllItsAttempts) {
  Reply slow = Reply::json(Json::object());
  slow.hang = true;
  agent.on(Role::Gateway, "GET", "/v1/slow", slow);
  app.edit_config([](AppConfig& c) { c.gateway.timeout_ms = 60000; });  // per attempt: a minute
  {
    // The limit runs in real time. With 700 ms against 60000 ms per attempt, the first attempt is
    // cut at about 700 ms, and what is left does not cover the 300 ms wait and a second try.
    CommandDeadlineScope scope(CommandClock::now() + 700ms);
    const auto start = CommandClock::now();
    auto e = error_of([&] { gateway_get_json(app.state, "/v1/slow"); });
    EXPECT_EQ(e.kind(), ErrorKind::Timeout);
    EXPECT_EQ(e.millis(), 60000u) << "the configured limit, whatever cut the attempt";
    // A loose bound on purpose: far above 700 ms, so a busy machine does not fail it, yet half of
    // the configured minute, so an attempt that ran to its own limit would.
    EXPECT_LT(CommandClock::now() - start, 30s) << "the attempt was cut to the command's time";
    EXPECT_EQ(agent.count("GET", "/v1/slow"), 1u) << "no room left for a retry";

    // Spent: the next request is not even sent.
    e = error_of([&] { gateway_get_json(app.state, "/v1/health"); });
    EXPECT_EQ(e.kind(), ErrorKind::Timeout);
    EXPECT_EQ(agent.count("GET", "/v1/health"), 0u);
    EXPECT_GT(log.count(spdlog::level::warn, "the command's time limit has passed"), 0);
  }
  // Outside a command nothing changes.
  EXPECT_FALSE(command_deadline().has_value());
  agent.release_hangs();
}

TEST_F(Requests, HelpersDifferInWhetherTimeoutsRetry) {
  // timeout_ms 500 is raised to the least limit of one second.
  app.edit_config([](AppConfig& c) { c.gateway.timeout_ms = 500; });
  Reply slow = Reply::json(Json::object());
  slow.hang = true;
  agent.on(Role::Gateway, "GET", "/v1/slow", slow);
  agent.on(Role::Gateway, "POST", "/v1/slow", slow);

  // A POST that timed out may already have been carried out, and repeating it could do the work
  // twice, so this helper stops after one attempt. The GET below goes to three. At 1000 ms for
  // each attempt the test spends about four seconds in real time-outs.
  auto e = error_of([&] { gateway_send_json(app.state, "/v1/slow", Json::object()); });
  EXPECT_EQ(e.kind(), ErrorKind::Timeout);
  EXPECT_EQ(e.millis(), 1000u) << "the limit in use, not always 30000";
  EXPECT_EQ(agent.count("POST", "/v1/slow"), 1u);

  e = error_of([&] { gateway_get_json(app.state, "/v1/slow"); });
  EXPECT_EQ(e.kind(), ErrorKind::Timeout);
  EXPECT_TRUE(agent.wait_for_count("GET", "/v1/slow", 3));
  agent.release_hangs();
}

TEST_F(Requests, CancellationStopsTheRetryWait) {
  int dead = test::unused_local_port();
  app.edit_config([&](AppConfig& c) { c.gateway.groups[0].gateway.port = static_cast<std::uint16_t>(dead); });
  std::stop_source stop;
  // The stop is requested before the call, so the token is already set when the retry wait would
  // begin. The error is then Internal, not GatewayUnreachable, and the clock shows that not even
  // the first 300 ms were waited.
  stop.request_stop();
  auto e = error_of([&] { gateway_get_json(app.state, "/v1/health", stop.get_token()); });
  EXPECT_EQ(e.kind(), ErrorKind::Internal);
  EXPECT_EQ(app.clock->slept(), 0ms);
}

// ---- the API-key refresh ----

struct RevealCase {
  const char* name;
  Reply reveal;
  const char* warning;  // nullptr: none expected
};

TEST_F(Requests, RefusedGatewayRequestRenewsTheKeyOnceAndRetries) {
  // The first call gets the 401 and the second the 200. In between, the helper has to ask the
  // dashboard for the key, store it and put it into the repeated request.
  agent.on_sequence(Role::Gateway, "GET", "/v1/status",
                    {Reply::json(Json{{"error", "stale"}}, 401), Reply::json(Json{{"ok", true}})});
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json(Json{{"value", "fresh-key"}}));

  EXPECT_EQ(gateway_get_json(app.state, "/v1/status"), (Json{{"ok", true}}));

  auto reveal = agent.requests("POST", "/api/env/reveal");
  ASSERT_EQ(reveal.size(), 1u);
  EXPECT_EQ(reveal[0].role, Role::Dashboard);
  // The reveal is authorised by the session cookie, because the API key is the very thing that was
  // just refused.
  EXPECT_EQ(reveal[0].header("Cookie"), std::string(test::kFakeSessionCookie));
  EXPECT_EQ(reveal[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reveal[0].json(), (Json{{"key", "API_SERVER_KEY"}}));
  auto calls = agent.requests("GET", "/v1/status");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), std::string("Bearer ") + test::kFakeApiKey);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer fresh-key");
  // The new key must reach the keyring as well as the retry, or the next call would start with the
  // stale one and need another reveal.
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "fresh-key");
}

TEST_F(Requests, TheRefreshHappensAtMostOncePerCall) {
  // This path refuses every request, the fresh key included, so a helper without a limit would go
  // on renewing. One call makes two requests and one reveal, and the second 401 is final.
  agent.on(Role::Gateway, "GET", "/v1/status", Reply::json(Json{{"error", "no"}}, 401));
  agent.on(Role::Gateway, "POST", "/v1/forbidden", Reply::text("prohibido", "text/plain", 403));
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json(Json{{"value", "fresh-key"}}));

  EXPECT_EQ(error_of([&] { gateway_get_json(app.state, "/v1/status"); }).kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 1u);
  EXPECT_EQ(agent.count("GET", "/v1/status"), 2u);

  // A 403 sets off the renewal too, but ends as GatewayResponse with its status and text where a
  // 401 becomes Unauthorized. The reveal count goes from 1 to 2: the limit holds per call, not for
  // the life of the app.
  auto e = error_of([&] { gateway_send_json(app.state, "/v1/forbidden", Json::object()); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.detail(), "prohibido");
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 2u);
  EXPECT_EQ(agent.count("POST", "/v1/forbidden"), 2u);
}

TEST_F(Requests, NoRefreshWithoutCookieForDashboardPathsOrForDeletesAndDownloads) {
  agent.on(Role::Gateway, "GET", "/v1/status", Reply::json(Json::object(), 401));
  agent.on(Role::Gateway, "DELETE", "/v1/things/1", Reply::json(Json::object(), 401));
  agent.on(Role::Gateway, "GET", "/v1/files/a", Reply::json(Json::object(), 401));
  agent.on(Role::Dashboard, "GET", "/api/skills", Reply::json(Json::object(), 401));
  // The reveal would succeed if it were asked, so a count of 0 means that the helpers did not try,
  // not that the renewal failed.
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json(Json{{"value", "fresh-key"}}));

  // Dashboard paths are authorised by the cookie, so a new API key would not turn this 401 into an
  // answer.
  EXPECT_EQ(error_of([&] { gateway_get_json(app.state, "/api/skills"); }).kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(error_of([&] { gateway_delete(app.state, "/v1/things/1"); }).kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(error_of([&] { gateway_fetch_bytes(app.state, "/v1/files/a"); }).kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 0u);

  // Without the cookie there is nothing to authorise a reveal with. The request is then not
  // repeated either, hence the single GET.
  app.keyring->remove(kKeyringSessionCookie);
  EXPECT_EQ(error_of([&] { gateway_get_json(app.state, "/v1/status"); }).kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 0u);
  EXPECT_EQ(agent.count("GET", "/v1/status"), 1u);
}

TEST_F(Requests, UnusableRevealAnswersKeepTheStoredKey) {
  RevealCase cases[] = {
      {"server error", Reply::text("x", "text/plain", 500),
       "api_server_key refresh failed with status 500 Internal Server Error"},
      {"not json", Reply::text("<html>", "text/html", 200), "api_server_key refresh response wasn't valid JSON: "},
      {"empty value", Reply::json(Json{{"value", ""}}), "api_server_key refresh returned no usable value"},
      {"number value", Reply::json(Json{{"value", 7}}), "api_server_key refresh returned no usable value"},
      {"not an object", Reply::json(Json::array({"k"})), "api_server_key refresh returned no usable value"},
  };
  for (auto& c : cases) {
    // A capture of its own starts empty for each case. Three of the cases log the same text, so
    // the fixture's capture would count 1, 2 and 3 for them.
    test::LogCapture local{"ostrel_desktop_lib::gateway"};
    agent.on(Role::Dashboard, "POST", "/api/env/reveal", c.reveal);
    EXPECT_FALSE(refresh_api_server_key(app.state)) << c.name;
    // An unusable answer must not overwrite the key: an empty or wrong one in the keyring would
    // break requests that the old key may still serve.
    EXPECT_EQ(app.keyring_value(kKeyringApiKey), std::string(test::kFakeApiKey)) << c.name;
    EXPECT_EQ(local.count(spdlog::level::warn, c.warning), 1) << c.name;
  }
  int dead = test::unused_local_port();
  // Moves the dashboard's port alone, so the reveal fails on connecting and takes the transport
  // branch, which logs a different text from the answers above.
  app.edit_config([&](AppConfig& c) { c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(dead); });
  EXPECT_FALSE(refresh_api_server_key(app.state));
  EXPECT_EQ(log.count(spdlog::level::warn, "api_server_key refresh request failed: "), 1);
}

// ---- status rules and diagnostics ----

TEST_F(Requests, HtmlLoginPageInsteadOfJson) {
  agent.on(Role::Dashboard, "GET", "/api/cron",
           Reply::text("<!doctype html><title>Login</title>", "text/html; charset=utf-8"));
  // The status is a plain 200, so it is the body that makes this a failure, and the error still
  // carries that 200. The query is left out of the address in the text: "?x=1" is missing from the
  // expected start.
  auto e = error_of([&] { gateway_get_json(app.state, "/api/cron?x=1"); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_EQ(e.status(), 200);
  std::string expected_start = fmt::format(
      "{}/api/cron respondi\u00f3 200 OK con text/html; charset=utf-8 que no es JSON v\u00e1lido \u2014 el servidor "
      "devolvi\u00f3 una p\u00e1gina HTML, no JSON: casi siempre significa que la petici\u00f3n fue al host equivocado y "
      "acab\u00f3 en una pantalla de login. Detalle: ",
      agent.dashboard_base());
  // Start and end are checked apart because the JSON parser's own wording stands between them and
  // may change with the library.
  EXPECT_EQ(e.detail().substr(0, expected_start.size()), expected_start) << e.detail();
  EXPECT_NE(e.detail().find(". Cuerpo: <!doctype html><title>Login</title>"), std::string::npos);
}

TEST_F(Requests, DiagnosticExcerptsAndContentTypes) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> contains;
    std::vector<std::string> absent;
  };
  std::string ene200;
  for (int i = 0; i < 200; ++i) ene200 += "\u00f1";
  std::string ene180(ene200.begin(), ene200.begin() + 360);
  // A type that is not visible ASCII counts as none.
  Reply no_type = Reply::text("plain words", "text/pl\xc3\xa1in");
  // 200 characters are cut to 180 and get an ellipsis; 180, once the spaces and the newline around
  // them are trimmed, are shown whole without one. The third body counts as HTML by its leading
  // tag although its type says plain text. With an empty body "Detalle" follows directly, without
  // the HTML hint.
  Case cases[] = {
      {"200 characters", Reply::text(ene200, "text/plain"), {"Cuerpo: " + ene180 + "\u2026"}, {}},
      {"180 characters", Reply::text("  " + ene180 + "\n", "text/plain"), {"Cuerpo: " + ene180}, {"\u2026"}},
      {"markup without html type", Reply::text("  <p>hola</p>", "text/plain"), {"p\u00e1gina HTML"}, {}},
      {"no content type", no_type, {"con (sin Content-Type) que no es JSON"}, {"HTML"}},
      {"empty body", Reply::text("", "application/json"), {"con application/json que no es JSON v\u00e1lido. Detalle: "},
       {}},
  };
  for (auto& c : cases) {
    agent.on(Role::Gateway, "GET", "/v1/thing", c.reply);
    auto e = error_of([&] { gateway_get_json(app.state, "/v1/thing"); });
    EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse) << c.name;
    for (const auto& part : c.contains) EXPECT_NE(e.detail().find(part), std::string::npos) << c.name << ": " << e.detail();
    for (const auto& part : c.absent) EXPECT_EQ(e.detail().find(part), std::string::npos) << c.name << ": " << e.detail();
  }
}

TEST_F(Requests, ErrorBodiesAreDecodedWithTheirCharset) {
  agent.on(Role::Dashboard, "GET", "/api/x", Reply::text("caf\xe9", "text/plain; charset=ISO-8859-1", 500));
  auto e = error_of([&] { gateway_get_json(app.state, "/api/x"); });
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(e.detail(), "caf\u00e9");
  EXPECT_EQ(e.message(), "gateway returned 500: caf\u00e9");

  // No charset is named here, so the body is read as UTF-8 and the stray FF becomes U+FFFD instead
  // of failing the call. The literal is split because "\xffb" would be read as one longer hex
  // escape.
  agent.on(Role::Dashboard, "GET", "/api/y", Reply::text("a\xff" "b", "text/plain", 502));
  EXPECT_EQ(error_of([&] { gateway_get_json(app.state, "/api/y"); }).detail(), "a\uFFFDb");
}

TEST_F(Requests, EmptyAnswersAndHtmlActions) {
  agent.on(Role::Gateway, "POST", "/v1/act", Reply::status_only(204));
  agent.on(Role::Gateway, "DELETE", "/v1/act", Reply::status_only(204));
  // An action or a delete needs no body to have succeeded, so a 204 passes. gateway_send_json
  // promises its caller a JSON value, and the same 204 is an error there.
  EXPECT_NO_THROW(gateway_post_action(app.state, "/v1/act", Json::object()));
  EXPECT_NO_THROW(gateway_delete(app.state, "/v1/act"));
  auto e = error_of([&] { gateway_send_json(app.state, "/v1/act", Json::object()); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_EQ(e.status(), 204);
  EXPECT_NE(e.detail().find("respondi\u00f3 204 No Content con (sin Content-Type) que no es JSON"), std::string::npos);

  agent.on(Role::Dashboard, "POST", "/api/html", Reply::text("<html></html>", "text/html"));
  // The path is given without its leading slash: it still reaches /api/html, and the message
  // repeats it as the caller wrote it. An HTML page fails the action even with status 200, since a
  // login page means that nothing was done.
  e = error_of([&] { gateway_post_action(app.state, "api/html", Json{{"a", 1}}); });
  EXPECT_EQ(e.status(), 200);
  EXPECT_EQ(e.detail(),
            "api/html respondi\u00f3 200 OK con HTML en vez de una respuesta de API \u2014 casi siempre es una "
            "redirecci\u00f3n a la pantalla de login, no un \u00e9xito");
  auto sent = agent.requests("POST", "/api/html");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"a", 1}}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  agent.on(Role::Dashboard, "POST", "/api/denied", Reply::text("login first", "text/plain", 401));
  // Unlike the reading helpers, an action reports a 401 as GatewayResponse and keeps the server's
  // text.
  e = error_of([&] { gateway_post_action(app.state, "/api/denied", Json::object()); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_EQ(e.status(), 401);
  EXPECT_EQ(e.detail(), "login first");
}

struct Policy {
  std::uint32_t days = 0;
  bool enabled = false;
};

TEST_F(Requests, TypedReadsUseTheReadersComplaint) {
  // A reader reports an unfit shape by throwing an ordinary exception. Its what() takes the place
  // of the JSON parser's message.
  auto reader = [](const Json& v) {
    if (!v.is_object() || !v.contains("days")) throw std::runtime_error("missing field `days`");
    return Policy{v.at("days").get<std::uint32_t>(), v.value("enabled", false)};
  };
  agent.on(Role::Dashboard, "GET", "/api/retention", Reply::json(Json{{"days", 30}, {"enabled", true}}));
  auto p = gateway_get_typed<Policy>(app.state, "/api/retention", reader);
  EXPECT_EQ(p.days, 30u);
  EXPECT_TRUE(p.enabled);

  agent.on(Role::Dashboard, "GET", "/api/retention", Reply::json(Json{{"enabled", true}}));
  // The body is valid JSON that lacks a field. It takes the same route as unparsable text:
  // GatewayResponse, the reader's complaint after "Detalle" and the body as the excerpt.
  auto e = error_of([&] { gateway_get_typed<Policy>(app.state, "/api/retention", reader); });
  EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse);
  EXPECT_NE(e.detail().find("que no es JSON v\u00e1lido. Detalle: missing field `days`. Cuerpo: {\"enabled\":true}"),
            std::string::npos)
      << e.detail();
}

// ---- downloads ----

TEST_F(Requests, DownloadLimits) {
  // The limit is inclusive: 1000 bytes pass a limit of 1000, and 1001 do not.
  agent.on(Role::Gateway, "GET", "/v1/files/exact", Reply::text(std::string(1000, 'a'), "image/png"));
  agent.on(Role::Gateway, "GET", "/v1/files/over", Reply::text(std::string(1001, 'a'), "image/png"));
  // Without an announced length the limit is checked while reading.
  std::vector<test::StreamChunk> pieces(11, test::StreamChunk{std::string(100, 'b'), 0ms});
  // Eleven pieces of 100 bytes make 1100, so a limit of 1000 is passed with the last piece. By
  // then most of the body has been read, and the call must still fail instead of returning a
  // shortened file.
  Reply chunked = Reply::sse(pieces);
  chunked.content_type = "application/octet-stream";
  agent.on(Role::Gateway, "GET", "/v1/files/chunked", chunked);
  agent.on(Role::Gateway, "GET", "/v1/files/missing", Reply::text("no existe", "text/plain", 404));

  auto ok = gateway_fetch_bytes(app.state, "/v1/files/exact", 1000);
  EXPECT_EQ(ok.bytes.size(), 1000u);
  EXPECT_EQ(ok.content_type, "image/png");

  // One is over by its announced length and the other by the bytes counted while reading; callers
  // get the same kind and detail for both.
  for (const char* path : {"/v1/files/over", "/v1/files/chunked"}) {
    auto e = error_of([&] { gateway_fetch_bytes(app.state, path, 1000); });
    EXPECT_EQ(e.kind(), ErrorKind::Internal) << path;
    EXPECT_EQ(e.detail(), "html_resource_limit") << path;
  }
  EXPECT_EQ(gateway_fetch_bytes(app.state, "/v1/files/chunked", 1100).bytes.size(), 1100u);
  EXPECT_EQ(gateway_fetch_bytes(app.state, "/v1/files/chunked").bytes.size(), 1100u);

  // When a limit is given, the detail is a fixed word and not the server's text. The call below
  // without a limit keeps "no existe".
  auto e = error_of([&] { gateway_fetch_bytes(app.state, "/v1/files/missing", 1000); });
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(e.detail(), "html_resource_unavailable");
  e = error_of([&] { gateway_fetch_bytes(app.state, "/v1/files/missing"); });
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(e.detail(), "no existe");

  // Downloads use the stream client: no whole-request limit, the user agent of the program.
  auto seen = agent.requests("GET", "/v1/files/exact");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("User-Agent"), "ostrel-desktop/0.1.0");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
}

// ---- the legacy flag ----

TEST(LegacyVersion, ReadsMajorAndMinor) {
  // Below 0.22 is legacy; 0.22 and later, or a major of 1, is not. Outer spaces and leading v's
  // are dropped, and the minor ends at its first non-digit, so "0.22rc1" reads as 22. A plus sign
  // is accepted before the major but not before the minor. No value means unreadable: a part that
  // is missing or not a number, a minus sign, or a major too large such as 99999999999.
  struct Case {
    const char* version;
    std::optional<bool> legacy;
  } cases[] = {
      {"v0.21.3", true}, {"0.9", true},    {"0.22.0", false}, {"0.22rc1", false}, {"1.0.0", false},
      {" vv0.21 ", true}, {"+0.30", false}, {"0.x", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt},
      {"-1.0", std::nullopt}, {"0.+5", std::nullopt}, {"99999999999.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_flag_from_version(c.version), c.legacy) << "'" << c.version << "'";
}

TEST_F(Requests, LegacyFlagIsCachedPerGatewayUntilReset) {
  agent.on(Role::Gateway, "GET", "/v1/health", Reply::json(Json{{"version", "0.21.9"}}));
  EXPECT_TRUE(gateway_health_version(app.state));
  // Answered from the cache, so the health count stays at 1.
  EXPECT_TRUE(gateway_health_version(app.state));
  EXPECT_EQ(agent.count("GET", "/v1/health"), 1u);
  // After the reset the flag reads as not legacy, without a new request: the agent still says
  // 0.21.9, which would give true, and the count does not move.
  reset_active_connection_flag(app.state);
  EXPECT_FALSE(gateway_health_version(app.state));
  EXPECT_EQ(agent.count("GET", "/v1/health"), 1u);

  // Unreadable answers count as legacy and are asked again next time.
  FakeAgent other;
  // A second app starts without a cached flag, which the first one no longer can.
  test::TestApp fresh(&other);
  other.on(Role::Gateway, "GET", "/v1/health", Reply::json(Json{{"version", 22}}));
  // The version is the number 22, not a string, so it cannot be read. The true returned here is
  // not stored: the next call asks again, gets 0.23.0 and caches false. That makes two requests
  // for three calls.
  EXPECT_TRUE(gateway_health_version(fresh.state));
  other.on(Role::Gateway, "GET", "/v1/health", Reply::json(Json{{"version", "0.23.0"}}));
  EXPECT_FALSE(gateway_health_version(fresh.state));
  EXPECT_FALSE(gateway_health_version(fresh.state));
  EXPECT_EQ(other.count("GET", "/v1/health"), 2u);
}

// ---- header safety and redirects ----

TEST_F(Requests, AStoredKeyThatIsNoHeaderValueIsNeverSent) {
  // The line break would end the Authorization header and turn the rest of the key into a header
  // of its own. The request has to be refused before it is sent, without retries, and the error
  // must not quote the key.
  app.set_api_key("k\r\nX-Injected: 1");
  auto e = error_of([&] { gateway_get_json(app.state, "/v1/health"); });
  EXPECT_EQ(e.kind(), ErrorKind::Internal);
  EXPECT_EQ(e.detail().find("X-Injected"), std::string::npos);
  EXPECT_EQ(agent.requests().size(), 0u);
  EXPECT_EQ(app.clock->slept(), 0ms);
}

// A refused request used to lose its transfer handles (and their wake-up sockets) each time.
TEST_F(Requests, RefusedRequestsGiveTheirTransferHandlesBack) {
  auto open_fds = [] {
    std::size_t n = 0;
    // Counts the open descriptors through /proc, so this needs Linux. The iterator's own
    // descriptor is in both counts and cancels out.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  app.set_api_key("k\r\nX-Injected: 1");
  // One refusal before the first count, so that descriptors opened once and then kept are not
  // taken for a leak.
  error_of([&] { gateway_get_json(app.state, "/v1/health"); });
  const std::size_t before = open_fds();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(error_of([&] { gateway_get_json(app.state, "/v1/health"); }).kind(), ErrorKind::Internal);
  }
  // Twenty refusals that lost one descriptor each would add 20, so a slack of 10 still catches
  // them while it allows for unrelated descriptors coming and going.
  EXPECT_LT(open_fds(), before + 10) << "each refusal leaked its handles";
  EXPECT_EQ(agent.requests().size(), 0u);
}

// A redirect elsewhere (another port, another host name, another server) is not followed,
// whatever the method: another server's answer is never taken for the agent's, and no
// credential goes there. Within the same origin it is followed with the credentials.
TEST_F(Requests, RedirectsAreFollowedOnlyWithinTheSameOrigin) {
  // The targets exist and would answer, so a redirect that was wrongly followed would show up as a
  // success or in the recorded requests, not hide behind a 404.
  agent.on(Role::Dashboard, "GET", "/landing", Reply::json(Json{{"landed", true}}));
  agent.on(Role::Dashboard, "GET", "/api/landing", Reply::json(Json{{"landed", true}}));
  agent.on(Role::Gateway, "GET", "/v1/landing", Reply::json(Json{{"landed", true}}));
  agent.on(Role::Dashboard, "GET", "/elsewhere.bin", Reply::text("another server's file", "application/octet-stream"));
  auto redirect_to = [](std::string location) {
    Reply r = Reply::status_only(302);
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  agent.on(Role::Gateway, "GET", "/v1/away", redirect_to(agent.dashboard_base() + "/landing"));
  agent.on(Role::Gateway, "GET", "/v1/renamed",
           redirect_to(fmt::format("http://localhost:{}/v1/landing", agent.gateway_port())));
  // Here just the scheme differs, which is enough to make it another origin.
  agent.on(Role::Gateway, "GET", "/v1/scheme",
           redirect_to(fmt::format("https://127.0.0.1:{}/v1/landing", agent.gateway_port())));
  agent.on(Role::Dashboard, "GET", "/api/away", redirect_to(agent.gateway_base() + "/v1/landing"));
  agent.on(Role::Dashboard, "GET", "/api/files/download", redirect_to(agent.dashboard_base().replace(0, 16, "http://localhost") + "/elsewhere.bin"));
  // A relative location stays within the origin; the next one gets there with a full address.
  agent.on(Role::Gateway, "GET", "/v1/same", redirect_to("/v1/landing"));
  agent.on(Role::Dashboard, "GET", "/api/same", redirect_to(agent.dashboard_base() + "/api/landing"));

  for (const char* path : {"/v1/away", "/v1/renamed", "/v1/scheme", "/api/away"}) {
    auto e = error_of([&] { gateway_get_json(app.state, path); });
    EXPECT_EQ(e.kind(), ErrorKind::Internal) << path;
    EXPECT_NE(e.detail().find("redirected to another address"), std::string::npos) << path << ": " << e.detail();
  }
  auto download = error_of([&] { gateway_fetch_bytes(app.state, "/api/files/download?path=%2Fopt%2Fx"); });
  EXPECT_EQ(download.kind(), ErrorKind::Internal) << download.detail();
  EXPECT_TRUE(agent.requests("GET", "/landing").empty());
  EXPECT_TRUE(agent.requests("GET", "/elsewhere.bin").empty());

  EXPECT_EQ(gateway_get_json(app.state, "/v1/same"), (Json{{"landed", true}}));
  EXPECT_EQ(gateway_get_json(app.state, "/api/same"), (Json{{"landed", true}}));
  auto gw = agent.requests("GET", "/v1/landing");
  // Exactly one request, the one from /v1/same. /v1/renamed, /v1/scheme and /api/away also pointed
  // to this path, so the count proves that none of them was followed.
  ASSERT_EQ(gw.size(), 1u);
  EXPECT_EQ(gw[0].header("Authorization"), std::string("Bearer ") + test::kFakeApiKey);
  auto dash = agent.requests("GET", "/api/landing");
  ASSERT_EQ(dash.size(), 1u);
  EXPECT_TRUE(dash[0].header("Cookie").has_value());
}

// An answer whose body breaks while it is read is a failed answer of that server, with
// its status and where it came from; not a success, and not an unreachable agent.
TEST_F(Requests, ABodyThatBreaksMidReadNamesTheAnswer) {
  Reply cut;
  cut.status = 200;
  cut.content_type = "application/json";
  // The text stops inside an array and the connection closes early. Handing it to the JSON parser
  // would blame the server's format instead of the broken transfer.
  cut.stream = std::vector<test::StreamChunk>{{R"({"sessions":[{"id":"a"},)"}};
  cut.close_early = true;
  agent.on(Role::Dashboard, "GET", "/api/cortada", cut);
  agent.on(Role::Gateway, "GET", "/v1/cortada", cut);
  for (const char* path : {"/api/cortada?x=1", "/v1/cortada"}) {
    auto e = error_of([&] { gateway_get_json(app.state, path); });
    EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse) << path << ": " << e.detail();
    EXPECT_EQ(e.status(), 200) << path;
    const std::string base = std::string(path).starts_with("/api") ? agent.dashboard_base() : agent.gateway_base();
    // The address in the message has no query, so "?x=1" is cut off before comparing.
    const std::string where = base + std::string(path).substr(0, std::string(path).find('?'));
    // rfind from position 0 finds the text just at the start. What follows is the transport's own
    // reason, which is left open.
    EXPECT_EQ(e.detail().rfind("no se pudo leer la respuesta de " + where + ": ", 0), 0u) << e.detail();
  }
}

TEST_F(Requests, IdsTravelAsOneEncodedSegment) {
  // The star stands for one path segment, and the handler sends it back as it arrived, still
  // encoded.
  agent.on(Role::Dashboard, "GET", "/api/sessions/*/messages", [](const test::RecordedRequest& r) {
    return Reply::json(Json{{"id", r.params.at(0)}});
  });
  // The slashes become %2F and the question mark %3F, while the dots stay. Left as they were,
  // "/../" could be folded into another path and "?c" would become the query, which is why the
  // query is checked to be empty.
  auto id = path_segment("a/../b?c");
  auto answer = gateway_get_json(app.state, "/api/sessions/" + id + "/messages");
  EXPECT_EQ(answer, (Json{{"id", "a%2F..%2Fb%3Fc"}}));
  EXPECT_EQ(agent.requests().back().query, "");
}

}  // namespace
}  // namespace kav
