// `login` against the fake dashboard: what a sign-in stores, what it sends, and how it
// fails.
#include <gtest/gtest.h>

#include "auth/auth_fixture.hpp"
#include "commands/auth.hpp"
#include "gateway/addressing.hpp"

#include <fstream>

namespace kav::test {
namespace {

using namespace std::chrono;

// Calls the login command against the fake dashboard and checks three places where its effects
// show: the requests sent, the keyring entries and the configuration. A sign-in first posts the
// password, then stores the session cookie, and then uses that cookie to ask for the API key. Only
// a failure in the first two steps rejects the command; without a key it still succeeds and says
// so in gateway_key_obtained. Several tests plant old values first, to tell an entry that was
// deleted from one that was never written.
class PasswordLogin : public AuthFixture {};

TEST_F(PasswordLogin, StoresCookieKeyAndUserAndAnswersTheSession) {
  app.keyring->write(kKeyringWorkspacePassword, "old-remembered");
  // Read before the call and later compared for equality, which works because the test clock moves
  // only when it is told to.
  const auto before = app.clock->now();
  Answer r = call("login", login_args());
  ASSERT_TRUE(r.ok) << r.value.dump();

  // The session record, in its member order, with seven days of validity.
  std::vector<std::string> keys;
  // Iteration follows the order in which the members were added, which is not alphabetical here,
  // so the comparison fixes the order that the page receives.
  for (auto it = r.value.begin(); it != r.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "issued_at", "expires_at", "gateway_key_obtained"}));
  EXPECT_EQ(r.value["username"], kFakeUsername);
  EXPECT_EQ(r.value["issued_at"], session_time_text(before));
  EXPECT_EQ(r.value["expires_at"], session_time_text(before + hours(24 * 7)));
  EXPECT_EQ(r.value["gateway_key_obtained"], true);

  // The dashboard's cookie pair without attributes, and the revealed key.
  ASSERT_EQ(backend->issued.size(), 1u);
  EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued[0]);
  EXPECT_EQ(entry(kKeyringApiKey), kFakeRevealedKey);
  EXPECT_FALSE(entry(kKeyringWorkspacePassword).has_value());
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(app.config().workspace.username, kFakeUsername);
  EXPECT_TRUE(app.config().workspace.auto_login);

  // What went over the wire.
  auto sign_in = agent.requests("POST", "/auth/password-login");
  ASSERT_EQ(sign_in.size(), 1u);
  const Json body = sign_in[0].json();
  std::vector<std::string> members;
  for (auto it = body.begin(); it != body.end(); ++it) members.push_back(it.key());
  // Unlike the answer's members, those of the request may come in any order, so they are sorted
  // before the comparison.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"dispositivo", "next", "password", "provider", "recordar", "username"}));
  EXPECT_EQ(body["provider"], "basic");
  EXPECT_EQ(body["next"], "/");
  EXPECT_EQ(body["recordar"], true);
  EXPECT_EQ(body["dispositivo"], device_name());
  // The old credentials must not travel with a new sign-in, and in this fixture there are none to
  // send either.
  EXPECT_FALSE(sign_in[0].header("Cookie").has_value());
  EXPECT_FALSE(sign_in[0].header("Authorization").has_value());
  EXPECT_EQ(sign_in[0].header("Accept"), "application/json");

  auto reveal = agent.requests("POST", "/api/env/reveal");
  ASSERT_EQ(reveal.size(), 1u);
  // The reveal is authorised by the cookie that the sign-in has just returned, so the two requests
  // cannot change places.
  EXPECT_EQ(reveal[0].header("Cookie"), "ostrel_session=" + backend->issued[0]);
  EXPECT_EQ(reveal[0].json(), Json({{"key", "API_SERVER_KEY"}}));

  // The stored configuration carries the user, never the password.
  std::ifstream stored(app.services->data_dir / "kav-config.json");
  // Searching the whole file as text finds the password under any member name, which a check of
  // known members would not.
  std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(kFakeUsername), std::string::npos);
  EXPECT_EQ(text.find(kFakePassword), std::string::npos);
}

TEST_F(PasswordLogin, SignsInAgainReplacingTheOldSession) {
  // The first sign-in does not remember, so automatic sign-in is off. The second must both replace
  // the cookie and turn the setting on, which shows that neither is left over from the first.
  ASSERT_TRUE(call("login", login_args(kFakePassword, false)).ok);
  EXPECT_FALSE(app.config().workspace.auto_login);
  ASSERT_TRUE(call("login", login_args()).ok);
  ASSERT_EQ(backend->issued.size(), 2u);
  EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued[1]);
  EXPECT_TRUE(app.config().workspace.auto_login);
}

TEST_F(PasswordLogin, KeyFromTheSessionCookieWhenTheRevealKeepsFailing) {
  // The dashboard now sets a second cookie that holds a key, and the reveal fails each time. The
  // key can then come only from that cookie.
  backend->session_at_cookie = true;
  backend->reveal_status = 500;
  Answer r = call("login", login_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["gateway_key_obtained"], true);
  EXPECT_EQ(entry(kKeyringApiKey), backend->session_at_key);  // without the quotes
  // Both pairs are stored in one entry, joined by "; ", and here the quotes stay because the entry
  // is sent back as a Cookie header. Only the key taken out of it loses them.
  EXPECT_EQ(entry(kKeyringSessionCookie),
            "ostrel_session=" + backend->issued[0] + "; ostrel_session_at=\"" + backend->session_at_key + "\"");
  // Three attempts with the waits of 300 and 900 ms between them.
  EXPECT_EQ(agent.count("POST", "/api/env/reveal"), 3u);
  // 300 + 900 = 1200, so no wait follows the third failure.
  EXPECT_EQ(app.clock->slept(), milliseconds(1200));
}

TEST_F(PasswordLogin, RevealWithoutUsableValueStillSignsIn) {
  // An empty text, a number and an answer that is not an object all count as no key. None of them
  // may be stored or make the sign-in fail.
  for (const Json& answer : {Json({{"value", ""}}), Json({{"value", 42}}), Json::array()}) {
    agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json(answer));
    // Clears the entry so that a value found after the call can only have been written by this
    // sign-in.
    app.keyring->remove(kKeyringApiKey);
    Answer r = call("login", login_args());
    ASSERT_TRUE(r.ok) << answer.dump();
    EXPECT_EQ(r.value["gateway_key_obtained"], false) << answer.dump();
    EXPECT_FALSE(entry(kKeyringApiKey).has_value());
  }
}

TEST_F(PasswordLogin, AnswerWithoutCookieDropsTheOldOneAndStillAsksForTheKey) {
  // Both old values are planted. The cookie must go although no new one replaces it, and the key
  // must be overwritten by the newly revealed one.
  app.set_session_cookie("ostrel_session=stale");
  app.set_api_key("stale-key");
  agent.on(Role::Dashboard, "POST", "/auth/password-login", Reply::json({{"ok", true}}));
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", Reply::json({{"value", "k-2"}}));
  Answer r = call("login", login_args());
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  EXPECT_EQ(entry(kKeyringApiKey), "k-2");
  auto reveal = agent.requests("POST", "/api/env/reveal");
  ASSERT_EQ(reveal.size(), 1u);
  // Sent as an empty "Cookie:" line, which the fake server does not keep.
  EXPECT_EQ(reveal[0].header("Cookie").value_or(""), "");
}

TEST_F(PasswordLogin, FailuresChangeNothingButWhatTheyMust) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string password;
    std::string kind;
    // Only a part is compared, because the "unreachable" message ends with a reason that depends
    // on the system.
    std::string message_part;
  };
  const int dead_port = unused_local_port();
  const std::vector<Case> cases = {
      {"wrong password", [] {}, "nope", "unauthorized", "authentication required"},
      {"forbidden",
       [&] { agent.on(Role::Dashboard, "POST", "/auth/password-login", Reply::json({{"error", "locked"}}, 403)); },
       kFakePassword, "unauthorized", "authentication required"},
      {"server error",
       [&] {
         agent.on(Role::Dashboard, "POST", "/auth/password-login", Reply::text("upstream down", "text/plain", 502));
       },
       kFakePassword, "gateway_response", "gateway returned 502: upstream down"},
      {"unreachable",
       [&] {
         app.edit_config(
             [&](AppConfig& c) { c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(dead_port); });
       },
       kFakePassword, "gateway_unreachable",
       "failed to connect to gateway at http://127.0.0.1:" + std::to_string(dead_port) + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes and address are restored each round, since the cases replace a route or move the port
    // and would otherwise affect the next one.
    install_auth_routes(agent);
    app.point_at(agent);
    app.edit_config([](AppConfig& cfg) {
      // A successful sign-in would overwrite both values, so finding them unchanged later shows
      // that the failure left the configuration alone.
      cfg.workspace.username = "previa";
      cfg.workspace.auto_login = false;
    });
    c.arrange();
    Answer r = call("login", login_args(c.password));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], c.kind);
    EXPECT_NE(r.value["message"].get<std::string>().find(c.message_part), std::string::npos) << r.value.dump();
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(app.config().workspace.username, "previa");
    EXPECT_FALSE(app.config().workspace.auto_login);
    EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  }
  // No request was retried.
  EXPECT_EQ(agent.count("POST", "/auth/password-login"), 3u);
}

TEST_F(PasswordLogin, CookieThatCannotBeStoredFailsTheSignIn) {
  app.set_session_cookie("ostrel_session=stale");
  // The store accepts deletes but refuses the new cookie.
  class RefusingWrites final : public Keyring {
   public:
    // Shares the test's own store, so deletions made through this wrapper are visible to entry().
    explicit RefusingWrites(std::shared_ptr<MemoryKeyring> inner) : inner_(std::move(inner)) {}
    std::optional<std::string> read(const std::string& e) override { return inner_->read(e); }
    void write(const std::string&, const std::string&) override { throw KeyringError("the collection is locked"); }
    void remove(const std::string& e) override { inner_->remove(e); }

   private:
    std::shared_ptr<MemoryKeyring> inner_;
  };
  // Only the application's service is replaced; app.keyring still refers to the inner store.
  app.services->keyring = std::make_shared<RefusingWrites>(app.keyring);
  Answer r = call("login", login_args());
  ASSERT_FALSE(r.ok);
  // A sign-in that cannot keep its cookie is reported as failed, although the dashboard accepted
  // the password. The old cookie is deleted before the write, so the user ends up signed out and
  // not in the stale session.
  EXPECT_EQ(r.value["kind"], "internal");
  EXPECT_NE(r.value["message"].get<std::string>().find("keyring: "), std::string::npos);
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());  // the old one is gone already
  EXPECT_FALSE(signed_in());
}

// A credential store with no lasting place (a Secret Service without a default keyring):
// the sign-in still succeeds and keeps its session for this session only. With "remember"
// the page is told, and the next start does not try to restore what is gone by then.
TEST_F(PasswordLogin, WithoutADefaultKeyringTheSessionLastsForThisSessionOnly) {
  app.keyring->set_session_only(true);
  for (bool remember : {true, false}) {
    Json args = login_args();
    args["remember"] = remember;
    Answer r = call("login", args);
    ASSERT_TRUE(r.ok) << remember << ": " << r.value.dump();
    EXPECT_TRUE(signed_in()) << remember;
    EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued.back()) << remember;
    EXPECT_EQ(entry(kKeyringApiKey), kFakeRevealedKey) << remember;
    // value() falls back to false when the member is absent, so one comparison serves both rounds:
    // true when remembering was asked for, false or absent otherwise.
    EXPECT_EQ(r.value.value("solo_esta_sesion", false), remember) << r.value.dump();
    // Stays off even when remembering was asked for, because the next start would find no cookie
    // to restore.
    EXPECT_FALSE(app.config().workspace.auto_login) << remember;
  }
  // With a lasting place, nothing changes.
  app.keyring->set_session_only(false);
  Answer r = call("login", login_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_FALSE(r.value.contains("solo_esta_sesion"));
  EXPECT_TRUE(app.config().workspace.auto_login);
}

}  // namespace
}  // namespace kav::test
