// Which server a path goes to, its URL, the profile query, the time limit and the
// credential header.
#include <gtest/gtest.h>

#include "core/credentials.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

// Follows a request from path and method to full URL and headers. The pure functions come first:
// server choice, base address, active group, profile query and segment encoding. After them,
// build_gateway_request runs on a TestApp whose configuration, keyring and current profile shape
// the result. The last test compares configurations before and after an edit to see which edits
// drop the credentials. The helper below gives both endpoints of a group the same standard-port
// flag, off by default, so the URLs expected from it use http and an explicit port.
EndpointGroup group(std::string id, std::string dash_host, std::uint16_t dash_port, std::string gw_host,
                    std::uint16_t gw_port, bool standard = false) {
  EndpointGroup g;
  g.id = std::move(id);
  g.name = "Servidor " + g.id;
  g.dashboard = EndpointConfig{std::move(dash_host), standard, dash_port};
  g.gateway = EndpointConfig{std::move(gw_host), standard, gw_port};
  return g;
}

// The method counts as well as the path: GET /api/sessions belongs to the dashboard, POST to the
// same path to the gateway. Leading slashes make no difference, so "v1/runs" and "//v1/runs" match
// alike. Prefixes end at a segment, which is why "/healthz" and the bare "/v1" stay with the
// dashboard.
TEST(GatewayPath, ChoosesTheServerByPathAndMethod) {
  struct Case {
    const char* path;
    const char* method;
    bool gateway;
  } cases[] = {
      {"/v1/runs", "GET", true},
      {"v1/runs", "POST", true},
      {"//v1/runs", "GET", true},
      {"/v1", "GET", false},
      {"/health", "GET", true},
      {"/health/detailed", "GET", true},
      {"/healthz", "GET", false},
      {"/api/sessions/abc/fork", "POST", true},
      {"/api/sessions/abc/chat/stream", "POST", true},
      {"/api/sessions", "GET", false},
      {"/api/sessions?limit=1", "GET", false},
      {"/api/sessions", "POST", true},
      {"/api/sessions/abc/messages", "POST", false},
      {"/kav/presencia/stream", "GET", false},
      {"/api/env/reveal", "POST", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_gateway_path(c.path, c.method), c.gateway) << c.method << " " << c.path;
  }
}

// With the flag set the address is https and the port field is ignored (8642 disappears); without
// it the address is http with the port written out, even for 443. Blanks around the host and
// trailing slashes are dropped.
TEST(GatewayPath, BaseAddressFollowsTheStandardPortFlagAlone) {
  EXPECT_EQ(endpoint_base_url(EndpointConfig{" agent.example/ ", false, 8642}), "http://agent.example:8642");
  EXPECT_EQ(endpoint_base_url(EndpointConfig{"agent.example//", true, 8642}), "https://agent.example");
  EXPECT_EQ(endpoint_base_url(EndpointConfig{"10.0.0.2", false, 443}), "http://10.0.0.2:443");
}

TEST(GatewayPath, ActiveGroupFallsBackToTheBuiltInOne) {
  // The host is trimmed before use, and one made of blanks alone yields no group at all.
  auto builtin = builtin_endpoint_group_for_host("  maker.example  ");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->id, "vantorel");
  EXPECT_EQ(builtin->name, "VantoREL");
  EXPECT_EQ(builtin->gateway.host, "maker.example");
  EXPECT_TRUE(builtin->builtin);
  EXPECT_FALSE(builtin_endpoint_group_for_host("   ").has_value());

  AppConfig c;
  EXPECT_EQ(active_endpoint_group(c, builtin)->id, "vantorel");  // nothing stored

  // The second stored group borrows the built-in id but has the host "evil", so the host checked
  // below shows which of the two was picked, where the id could not.
  c.gateway.groups = {group("a", "dash", 9119, "gw", 8642), group("vantorel", "evil", 1, "evil", 2)};
  c.gateway.active_group_id = "a";
  EXPECT_EQ(active_endpoint_group(c, builtin)->id, "a");
  c.gateway.active_group_id = "vantorel";  // a stored "vantorel" never shadows the built-in one
  EXPECT_EQ(active_endpoint_group(c, builtin)->gateway.host, "maker.example");
  c.gateway.active_group_id = "deleted";
  EXPECT_EQ(active_endpoint_group(c, builtin)->id, "vantorel");
  c.gateway.active_group_id = " a";  // ids are never trimmed
  EXPECT_EQ(active_endpoint_group(c, builtin)->id, "vantorel");
  // The active id still matches nothing here, and without a built-in group there is no second
  // fallback: the result is empty, not the first stored group.
  EXPECT_FALSE(active_endpoint_group(c, std::nullopt).has_value());
}

TEST(GatewayPath, UrlOfTheActiveConnection) {
  AppConfig c;
  // The slash after "dash.local" and the missing one before "v1/runs" both have to end up as a
  // single slash between address and path.
  c.gateway.groups = {group("a", "dash.local/", 9119, "gw.local", 8642)};
  c.gateway.active_group_id = "a";
  auto g = gateway_url(c, "v1/runs", "GET");
  EXPECT_EQ(g.url, "http://gw.local:8642/v1/runs");
  EXPECT_TRUE(g.is_gateway);
  auto d = gateway_url(c, "/api/sessions?limit=1", "GET");
  EXPECT_EQ(d.url, "http://dash.local:9119/api/sessions?limit=1");
  EXPECT_FALSE(d.is_gateway);
}

TEST(GatewayPath, UnusableAddressesAreConfigurationErrors) {
  try {
    join_base_path("http://bad host:1", "/v1/health");
    FAIL() << "a host with a blank was accepted";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidConfig);
    // The search text stops at the colon after the joined address, so the reason that follows can
    // be worded freely.
    EXPECT_NE(e.detail().find("invalid gateway URL 'http://bad host:1/v1/health': "), std::string::npos) << e.detail();
  }
  // Slashes on both sides of the join collapse to one: three at the end of the base and three
  // before "v1" give "/v1/x".
  EXPECT_EQ(join_base_path("http://h:1///", "///v1/x"), "http://h:1/v1/x");
}

// The profile is joined with "&" when the path already has a query and with "?" otherwise. POST
// /api/sessions gets none because that call goes to the gateway, and a profile already in the
// query wins. A name that is empty or holds a blank or a non-ASCII letter is left out rather than
// encoded.
TEST(ProfileQuery, OnlySessionPathsOfTheDashboardGetIt) {
  std::optional<std::string> work = "work_2";
  struct Case {
    const char* path;
    const char* method;
    std::optional<std::string> profile;
    const char* expected;
  } cases[] = {
      {"/api/sessions?limit=1", "GET", work, "/api/sessions?limit=1&profile=work_2"},
      {"/api/sessions/abc/messages", "GET", work, "/api/sessions/abc/messages?profile=work_2"},
      {"api/sessions", "GET", work, "api/sessions?profile=work_2"},
      {"/api/sessions/abc/messages", "POST", work, "/api/sessions/abc/messages?profile=work_2"},
      {"/api/sessions", "POST", work, "/api/sessions"},
      {"/api/sessionsX", "GET", work, "/api/sessionsX"},
      {"/api/sessions?profile=mine", "GET", work, "/api/sessions?profile=mine"},
      {"/v1/runs", "GET", work, "/v1/runs"},
      {"/api/sessions", "GET", std::string("mi perfil"), "/api/sessions"},
      {"/api/sessions", "GET", std::string("perfil\xc3\xb1"), "/api/sessions"},
      {"/api/sessions", "GET", std::string(""), "/api/sessions"},
      {"/api/sessions", "GET", std::nullopt, "/api/sessions"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_profile_query(c.path, c.method, c.profile), c.expected) << c.method << " " << c.path;
  }
}

TEST(PathSegment, EncodesAnIdAsExactlyOneSegment) {
  EXPECT_EQ(path_segment("abc-123_x.y~z"), "abc-123_x.y~z");
  EXPECT_EQ(path_segment("a/b"), "a%2Fb");
  EXPECT_EQ(path_segment("../../v1/admin"), "..%2F..%2Fv1%2Fadmin");
  EXPECT_EQ(path_segment("x?profile=evil#f"), "x%3Fprofile%3Devil%23f");
  EXPECT_EQ(path_segment("100%"), "100%25");
  // Encoding works on UTF-8 bytes, so the one letter \xc3\xb1 turns into the two escapes %C3%B1.
  EXPECT_EQ(path_segment("se\xc3\xb1or a"), "se%C3%B1or%20a");
  EXPECT_EQ(path_segment("..."), "...");
  // Dots are not escaped, so "." and ".." would stay path steps when the URL is resolved, and an
  // empty id would leave no segment. These three are refused, while "..." is an ordinary name.
  for (const char* bad : {"", ".", ".."}) {
    try {
      path_segment(bad);
      FAIL() << "accepted '" << bad << "'";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidConfig);
    }
  }
}

// ---- requests built on the state ----

class PreparedRequest : public ::testing::Test {
 protected:
  // Starts with neither credential, so each test stores just what it needs. The two servers have
  // different hosts and ports, which lets the URL show where a request went.
  PreparedRequest() : app(nullptr, {.api_key = false, .session_cookie = false}) {
    app.edit_config([](AppConfig& c) {
      c.gateway.groups = {group("a", "dash.local", 9119, "gw.local", 8642)};
      c.gateway.active_group_id = "a";
    });
  }
  test::TestApp app;
};

TEST_F(PreparedRequest, GatewayPathsNeedAUsableApiKey) {
  // A key that was never stored and a stored empty key have to fail in the same way.
  for (std::optional<std::string> stored : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    if (stored) app.set_api_key(*stored);
    try {
      build_gateway_request(app.state, "GET", "/v1/health");
      FAIL() << "built without a key";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::MissingApiKey);
    }
  }
  // A keyring that cannot be read also stops the request. The failure is cleared again before the
  // key is stored below.
  app.keyring->set_failure("locked");
  EXPECT_THROW(build_gateway_request(app.state, "GET", "/v1/health"), CommandError);
  app.keyring->set_failure(std::nullopt);

  app.set_api_key("k1");
  auto r = build_gateway_request(app.state, "GET", "/v1/health");
  EXPECT_EQ(r.request.url, "http://gw.local:8642/v1/health");
  EXPECT_EQ(r.request.headers.get("Authorization"), "Bearer k1");
  EXPECT_EQ(r.request.headers.get("Accept"), "application/json");
  EXPECT_FALSE(r.request.headers.contains("Cookie"));
  EXPECT_TRUE(r.is_gateway);
  // Headers are read by position here, so the check depends on the order in which they are added.
  EXPECT_TRUE(r.request.headers.items()[1].sensitive);
}

TEST_F(PreparedRequest, DashboardPathsCarryTheCookieWhenStored) {
  auto bare = build_gateway_request(app.state, "GET", "/api/sessions");
  EXPECT_FALSE(bare.request.headers.contains("Cookie"));
  // Unlike the API key, the cookie is optional: a locked keyring gives a request without it
  // instead of an error.
  app.keyring->set_failure("locked");
  EXPECT_FALSE(build_gateway_request(app.state, "GET", "/api/sessions").request.headers.contains("Cookie"));
  app.keyring->set_failure(std::nullopt);

  app.set_session_cookie("a=1; b=2");
  // Stored on purpose, so that the missing Authorization header below shows the key is held back
  // from the dashboard and not merely absent.
  app.set_api_key("k1");
  set_current_profile(app.state.gateway, std::string("work_2"));
  auto r = build_gateway_request(app.state, "GET", "/api/sessions?limit=1");
  EXPECT_EQ(r.request.url, "http://dash.local:9119/api/sessions?limit=1&profile=work_2");
  EXPECT_EQ(r.request.headers.get("Cookie"), "a=1; b=2");
  EXPECT_FALSE(r.request.headers.contains("Authorization"));
  EXPECT_FALSE(r.is_gateway);
}

TEST_F(PreparedRequest, TimeLimitIsAtLeastOneSecond) {
  // Values under 1000 ms are raised to 1000, so 0 does not mean "no limit"; from there on they
  // pass unchanged, 1001 staying 1001.
  struct Case {
    std::uint64_t configured;
    long long expected;
  } cases[] = {{0, 1000}, {999, 1000}, {1000, 1000}, {1001, 1001}, {30000, 30000}};
  for (const auto& c : cases) {
    app.edit_config([&](AppConfig& cfg) { cfg.gateway.timeout_ms = c.configured; });
    auto r = build_gateway_request(app.state, "GET", "/api/sessions");
    ASSERT_TRUE(r.request.timeout);
    EXPECT_EQ(r.request.timeout->count(), c.expected) << c.configured;
  }
}

TEST(GatewayPath, WithoutStoredGroupsEverythingGoesToTheBuiltInHost) {
  const auto& builtin = builtin_endpoint_group();
  ASSERT_TRUE(builtin) << "this build has a built-in connection";
  AppConfig c;
  // The id matches no group and none are stored, so both servers come from the built-in group,
  // whose URLs are https without a port.
  c.gateway.active_group_id = "gone";
  auto g = gateway_url(c, "/v1/health", "GET");
  EXPECT_EQ(g.url, "https://" + builtin->gateway.host + "/v1/health");
  EXPECT_EQ(gateway_url(c, "/api/sessions", "GET").url, "https://" + builtin->dashboard.host + "/api/sessions");
}

// ---- credentials stay with their connection ----

TEST_F(PreparedRequest, ForgettingCredentialsOnlyWhenTheConnectionMoves) {
  app.set_api_key("k1");
  app.set_session_cookie("s=1");
  set_current_profile(app.state.gateway, std::string("p1"));
  app.state.authenticated->store(true);

  // Both versions are passed in as arguments; the configuration held by the app is not edited in
  // this test.
  AppConfig before = app.config();
  AppConfig renamed = before;
  // A new name leaves the addresses alone, so the connection counts as the same one.
  renamed.gateway.groups[0].name = "otro nombre";
  forget_credentials_if_connection_changed(app.state, before, renamed);
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "k1");
  EXPECT_EQ(app.keyring_value(kKeyringSessionCookie), "s=1");

  AppConfig moved = before;
  // One changed port is enough to count as another connection.
  moved.gateway.groups[0].gateway.port = 9000;
  forget_credentials_if_connection_changed(app.state, before, moved);
  // Gone for the program at once; from the store once the task has run.
  EXPECT_FALSE(read_keyring_entry(app.state, kKeyringApiKey));
  EXPECT_FALSE(read_keyring_entry(app.state, kKeyringSessionCookie));
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(app.keyring_value(kKeyringApiKey));
  EXPECT_FALSE(app.keyring_value(kKeyringSessionCookie));
  // The profile and the authenticated flag set above go together with the credentials.
  EXPECT_FALSE(current_profile_id(app.state.gateway));
  EXPECT_FALSE(app.state.authenticated->load());
}

}  // namespace
}  // namespace kav
