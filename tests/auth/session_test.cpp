// The session check at start-up, sign-out, the API-key commands, and sign-ins that end
// after a sign-out began.
#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "auth/auth_fixture.hpp"
#include "commands/auth.hpp"
#include "commands/vantorel.hpp"
#include "core/db.hpp"
#include "gateway/addressing.hpp"
#include "gateway/requests.hpp"
#include "fake_panel.hpp"
#include "keyring_fakes.hpp"

namespace kav::test {
namespace {

using namespace std::chrono;

// Adds a fake panel to the auth fixture and leaves a known username and auto_login switched on,
// the state in which current_session does its check. A test that wants the check skipped has to
// turn auto_login off itself.
class Session : public AuthFixture {
 protected:
  // The panel member is already built when this body runs, so its address and CA file can be read
  // here.
  Session() {
    ::setenv("KAV_PANEL_URL", panel.base().c_str(), 1);
    set_panel_trust_file(panel.ca_file());
    app.edit_config([](AppConfig& c) {
      c.workspace.username = kFakeUsername;
      c.workspace.auto_login = true;
    });
  }
  // The trust file and the environment variable belong to the whole process, so both are undone
  // here, while the panel still exists. Otherwise the next test would be pointed at a panel that
  // is gone.
  ~Session() override {
    set_panel_trust_file(std::nullopt);
    ::unsetenv("KAV_PANEL_URL");
  }

  // A session the dashboard still honours, as a previous run left it.
  void store_live_session() {
    // open_session yields Set-Cookie values, and the keyring entry holds just the name=value pair.
    // Cutting at the first ';' turns "a=b; Path=/" into "a=b"; a value with no ';' is kept whole,
    // since substr then gets npos. No HTTP request is made, so agent.requests() stays empty.
    auto cookies = backend->open_session(kFakeUsername);
    app.set_session_cookie(cookies[0].substr(0, cookies[0].find(';')));
    app.set_api_key("key-from-last-run");
  }

  // Sets one fixed answer to the start-up probe, whatever cookie comes with it. A 401 set here
  // therefore also stands after a renewal, so success in such a test has to come from the renewal
  // itself.
  void probe_answers(Reply reply) { agent.on(Role::Dashboard, "GET", "/api/sessions", std::move(reply)); }

  FakePanel panel;
};

// Runs current_session once per row. The rows fix the rule that a 401 or a missing cookie, with
// nothing to renew from, ends the session, while a 403, a 500 or an unreachable dashboard says
// nothing about the cookie and leaves the user signed in.
TEST_F(Session, EachBranchOfTheCheck) {
  struct Case {
    const char* name;
    // Runs after the loop has reset the shared state, so whatever it sets overrides those
    // defaults.
    std::function<void()> arrange;
    // Expected outcome.
    std::optional<std::string> username;  // nullopt: the answer is null
    bool signed_in;
    bool entries_kept;    // the four entries as arranged (else: checked per case)
    // Expected setting after the check. Giving up also turns automatic sign-in off, so the next
    // start does not repeat the attempt.
    bool auto_login;
  };
  const int dead_port = unused_local_port();
  const std::vector<Case> cases = {
      {"probe 2xx", [&] {
         store_live_session();
         probe_answers(Reply::json({{"sessions", Json::array()}}));
       },
       kFakeUsername, true, true, true},
      {"probe 403 keeps the session", [&] {
         store_live_session();
         probe_answers(Reply::json({{"error", "forbidden"}}, 403));
       },
       kFakeUsername, true, true, true},
      {"probe 500 keeps the session", [&] {
         store_live_session();
         probe_answers(Reply::text("boom", "text/plain", 500));
       },
       kFakeUsername, true, true, true},
      {"dashboard unreachable keeps the session", [&] {
         store_live_session();
         // Moves only the dashboard port to one where nobody listens. The point_at call at the top
         // of the next round aims the configuration at the agent again, which the 401 row after
         // this one depends on.
         app.edit_config([&](AppConfig& c) { c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(dead_port); });
       },
       kFakeUsername, true, true, true},
      {"probe 401, nothing to renew with: give up", [&] {
         store_live_session();
         probe_answers(Reply::json({{"error", "expired"}}, 401));
       },
       std::nullopt, false, false, false},
      {"no cookie and nothing to renew with: give up", [&] { app.set_api_key("k"); }, std::nullopt, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one app, so each round starts by removing what the last one stored. The
    // refresh token and the password need no removal, because no row writes them.
    app.keyring->remove(kKeyringSessionCookie);
    app.keyring->remove(kKeyringApiKey);
    // Cleared so that a signed-in result has to come from this round's check and not from an
    // earlier row.
    app.state.authenticated->store(false);
    app.point_at(agent);
    app.edit_config([](AppConfig& cfg) { cfg.workspace.auto_login = true; });
    // Drops the previous row's probe answer, as not every arrange step sets one of its own.
    agent.remove(Role::Dashboard, "GET", "/api/sessions");
    c.arrange();
    // Read after arrange and before the call, so the later comparison shows that the check left
    // the cookie exactly as it was.
    const auto cookie_before = entry(kKeyringSessionCookie);
    Answer r = call("current_session");
    const auto now = app.clock->now();  // the probe's retry waits move the clock
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(signed_in(), c.signed_in);
    EXPECT_EQ(app.config().workspace.auto_login, c.auto_login);
    if (c.username) {
      EXPECT_EQ(r.value["username"], *c.username);
      EXPECT_EQ(r.value["issued_at"], session_time_text(now));
      // A restored session is reported as lasting 7 days, that is 24 * 7 = 168 hours, from the
      // moment of the check.
      EXPECT_EQ(r.value["expires_at"], session_time_text(now + hours(24 * 7)));
      EXPECT_EQ(r.value["gateway_key_obtained"], true);
    } else {
      EXPECT_TRUE(r.value.is_null()) << r.value.dump();
    }
    if (c.entries_kept) {
      EXPECT_EQ(entry(kKeyringSessionCookie), cookie_before);
    } else {
      // Giving up clears all four entries, including the API key, which is useless without a
      // session. In the last row that key is the one thing stored.
      for (const char* e : {kKeyringSessionCookie, kKeyringApiKey, kKeyringPanelRefresh, kKeyringWorkspacePassword})
        EXPECT_FALSE(entry(e).has_value()) << e;
    }
  }
}

// auto_login is the gate in front of everything else: with it off, even a live cookie and a
// remembered password lead to a null answer, no request and no change to the keyring.
TEST_F(Session, WithoutAutomaticSignInNothingIsAskedOrChanged) {
  store_live_session();
  app.keyring->write(kKeyringWorkspacePassword, kFakePassword);
  app.edit_config([](AppConfig& c) { c.workspace.auto_login = false; });
  Answer r = call("current_session");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(agent.requests().empty());
  EXPECT_TRUE(entry(kKeyringSessionCookie).has_value());
  EXPECT_TRUE(entry(kKeyringWorkspacePassword).has_value());
  EXPECT_FALSE(signed_in());
}

// Follows the whole renewal: the probe answers 401, the refresh token is exchanged at the panel,
// the result goes to /auth/vantorel, and the new cookie, API key and rotated refresh token replace
// the old entries.
TEST_F(Session, ExpiredSessionIsRenewedWithThePanelRefreshToken) {
  app.set_session_cookie("ostrel_session=expired");
  probe_answers(Reply::json({{"error", "expired"}}, 401));
  // This is the first token the panel issues, index 0 in its list. The rotated one the exchange
  // returns is therefore index 1, and the list must end with exactly 2.
  const std::string old_refresh = panel.issue_refresh_token("ana.garcia@vantorel.example");
  app.keyring->write(kKeyringPanelRefresh, old_refresh);
  // A different name is stored beforehand, so the later checks prove that the account behind the
  // token decides the username and overwrites the configured one.
  app.edit_config([](AppConfig& c) { c.workspace.username = "otro"; });

  Answer r = call("current_session");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["username"], "ana.garcia@vantorel.example");
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(app.config().workspace.username, "ana.garcia@vantorel.example");

  auto calls = panel.token_calls();
  ASSERT_EQ(calls.size(), 1u);
  // Compared as raw text, so the order of the form fields and the client_id count as well as the
  // token.
  EXPECT_EQ(calls[0].raw_body, "grant_type=refresh_token&refresh_token=" + old_refresh + "&client_id=kav");
  // The rotated refresh token and the new dashboard session are kept.
  ASSERT_EQ(panel.issued_refresh_tokens().size(), 2u);
  EXPECT_EQ(entry(kKeyringPanelRefresh), panel.issued_refresh_tokens()[1]);
  EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued.back());
  EXPECT_EQ(entry(kKeyringApiKey), kFakeRevealedKey);
  auto vantorel = agent.requests("POST", "/auth/vantorel");
  ASSERT_EQ(vantorel.size(), 1u);
  // A renewal asks the dashboard for a remembered session again, just as the sign-in it replaces
  // did.
  EXPECT_EQ(vantorel[0].json()["recordar"], true);
}

// Two ways to renew are tried in order: the refresh token, then the password. The panel did not
// issue "rt_revoked", so the first fails and its entry is dropped; the password then signs in and
// is removed as well, leaving the new cookie to carry the session.
TEST_F(Session, RefusedRefreshTokenFallsBackToTheRememberedPassword) {
  app.set_session_cookie("ostrel_session=expired");
  probe_answers(Reply::json({{"error", "expired"}}, 401));
  app.keyring->write(kKeyringPanelRefresh, "rt_revoked");
  app.keyring->write(kKeyringWorkspacePassword, kFakePassword);

  Answer r = call("current_session");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["username"], kFakeUsername);
  EXPECT_TRUE(signed_in());
  EXPECT_FALSE(entry(kKeyringPanelRefresh).has_value());       // refused as unauthorized
  EXPECT_FALSE(entry(kKeyringWorkspacePassword).has_value());  // used once
  EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued.back());
  EXPECT_EQ(agent.requests("POST", "/auth/password-login")[0].json()["recordar"], true);
}

// Here the panel accepts the token but the dashboard has no agent for that account. Trying again
// would end the same way, so the token is dropped as if it had been refused.
TEST_F(Session, PanelAccountWithoutAgentDropsTheRefreshToken) {
  probe_answers(Reply::json({{"error", "expired"}}, 401));
  app.set_session_cookie("ostrel_session=expired");
  backend->emails_without_agent.insert("sin.agente@vantorel.example");
  app.keyring->write(kKeyringPanelRefresh, panel.issue_refresh_token("sin.agente@vantorel.example"));
  Answer r = call("current_session");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(entry(kKeyringPanelRefresh).has_value());
  // No password left either: the stored session is given up.
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  EXPECT_FALSE(app.config().workspace.auto_login);
}

// Separates a dashboard that is failing from one that says no. After a 500 the password, the
// cookie and auto_login all stay for the next start; after a 401 all three go.
TEST_F(Session, PasswordRenewalOutcomes) {
  struct Case {
    const char* name;
    Reply sign_in_answer;
    bool renewed;
    // One flag covers the password, the cookie and auto_login, because they must stay or go
    // together.
    bool entries_stay;
  };
  const std::vector<Case> cases = {
      {"dashboard error: try again next start", Reply::text("maintenance", "text/plain", 500), false, true},
      {"password refused: give up", Reply::json({{"error", "invalid credentials"}}, 401), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Switched on again in each round, since a round that gives up turns it off and the check
    // would then be skipped.
    app.edit_config([](AppConfig& cfg) { cfg.workspace.auto_login = true; });
    app.set_session_cookie("ostrel_session=expired");
    app.set_api_key("k");
    app.keyring->write(kKeyringWorkspacePassword, "remembered");
    probe_answers(Reply::json({{"error", "expired"}}, 401));
    // The answer is fixed per row, so the value of the remembered password does not matter here.
    agent.on(Role::Dashboard, "POST", "/auth/password-login", c.sign_in_answer);
    Answer r = call("current_session");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(entry(kKeyringWorkspacePassword).has_value(), c.entries_stay);
    EXPECT_EQ(entry(kKeyringSessionCookie).has_value(), c.entries_stay);
    EXPECT_EQ(app.config().workspace.auto_login, c.entries_stay);
  }
}

// A start on a machine whose keyring does not answer: nothing can be read, so nothing is
// restored and nothing is taken for deleted. The choice to be remembered stays, which is how
// the sign-in screen tells this from a sign-in the agent refused (whose choice is cleared).
TEST_F(Session, AStartWithTheKeyringGoneRestoresNothingAndKeepsTheChoiceToBeRemembered) {
  app.edit_config([](AppConfig& cfg) { cfg.workspace.auto_login = true; });
  store_live_session();
  app.keyring->write(kKeyringPanelRefresh, "rt_1");
  // Set only after the entries are written, since the failing store would not take them.
  app.keyring->set_failure("the Secret Service is not running");
  Answer r = call("current_session");
  // Lifted before the checks below, which need to read the entries back from the same keyring.
  app.keyring->set_failure(std::nullopt);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(app.config().workspace.auto_login);
  EXPECT_TRUE(entry(kKeyringSessionCookie).has_value());
  EXPECT_TRUE(entry(kKeyringPanelRefresh).has_value());
}

// Signing out must succeed without the dashboard. It clears the four keyring entries, the current
// profile, the known session ids and the cached conversations, and keeps the username, the
// selected profile and the user's own tags.
TEST_F(Session, LogoutWithTheDashboardUnreachableClearsEverythingLocally) {
  store_live_session();
  app.keyring->write(kKeyringPanelRefresh, "rt_1");
  app.keyring->write(kKeyringWorkspacePassword, "pw");
  app.state.authenticated->store(true);
  // The current profile lives in the gateway state, apart from selected_profile_id in the
  // configuration. Sign-out clears the first and keeps the second, so both are set to the same
  // value to tell them apart.
  set_current_profile(app.state.gateway, "trabajo");
  app.edit_config([](AppConfig& c) {
    c.known_local_session_ids = {"s1", "s2"};
    c.selected_profile_id = "trabajo";
    c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(unused_local_port());
  });
  {
    // The block releases the database mutex before logout is called, because logout has to empty
    // these tables itself.
    std::lock_guard l(app.state.db->mu);
    app.state.db->conn.exec(
        "INSERT INTO cached_sessions (id, title, cached_at) VALUES ('s1', 'Plan', 1);"
        "INSERT INTO cached_messages (session_id, seq, message_id, role, content) VALUES ('s1', 0, 'm1', 'user', 'hola');"
        "INSERT INTO tags (id, name, color, icon, created_at) VALUES ('t-x', 'Mio', '#fff', 'tag', '2026-01-01');");
  }
  // Starts with is_new set to true. After the sign-out the request must still be pending with the
  // same mark, but with is_new false.
  auto tray = std::make_shared<WorkspaceTrayRequest>();
  tray->pending = WorkspaceTrayRequestValue{true, "fake:ana.garcia"};
  app.services->tray_request = tray;

  Answer r = call("logout");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(signed_in());
  for (const char* e : {kKeyringSessionCookie, kKeyringApiKey, kKeyringPanelRefresh, kKeyringWorkspacePassword})
    EXPECT_FALSE(entry(e).has_value()) << e;
  EXPECT_FALSE(current_profile_id(app.state.gateway).has_value());
  const AppConfig cfg = app.config();
  EXPECT_FALSE(cfg.workspace.auto_login);
  EXPECT_TRUE(cfg.known_local_session_ids.empty());
  EXPECT_EQ(cfg.workspace.username, kFakeUsername);  // kept
  EXPECT_EQ(cfg.selected_profile_id, std::optional<std::string>("trabajo"));
  {
    std::lock_guard l(app.state.db->mu);
    EXPECT_EQ(app.state.db->conn.execAndGet("SELECT COUNT(*) FROM cached_sessions").getInt(), 0);
    EXPECT_EQ(app.state.db->conn.execAndGet("SELECT COUNT(*) FROM cached_messages").getInt(), 0);
    EXPECT_EQ(app.state.db->conn.execAndGet("SELECT COUNT(*) FROM tags WHERE id = 't-x'").getInt(), 1);
  }
  ASSERT_TRUE(tray->pending.has_value());
  EXPECT_FALSE(tray->pending->is_new);
  EXPECT_EQ(tray->pending->mark, "fake:ana.garcia");
}

// With the dashboard reachable, sign-out also ends the session there, so live_sessions goes from 1
// to 0.
TEST_F(Session, LogoutEndsTheDashboardSession) {
  ASSERT_TRUE(call("login", login_args()).ok);
  ASSERT_EQ(backend->live_sessions(), 1u);
  ASSERT_TRUE(call("logout").ok);
  EXPECT_EQ(backend->live_sessions(), 0u);
  auto out = agent.requests("POST", "/auth/logout");
  ASSERT_EQ(out.size(), 1u);
  // The request carries the cookie of the session being ended, so logout has to read it before
  // removing the local entry.
  EXPECT_EQ(out[0].header("Cookie"), "ostrel_session=" + backend->issued[0]);
  EXPECT_EQ(call("is_authenticated").value, false);
}

// Pins down how the key is stored: exactly as given, without trimming. Clearing a key that is
// already gone succeeds, while a keyring failure comes back as an "internal" error whose message
// contains "keyring: ".
TEST_F(Session, ApiKeyCommands) {
  EXPECT_EQ(call("is_authenticated").value, false);
  ASSERT_TRUE(call("set_api_key", {{"key", "  spaced key  "}}).ok);
  EXPECT_EQ(entry(kKeyringApiKey), "  spaced key  ");
  // An empty key is stored as an entry with an empty value, which is not the same as having no
  // entry; only clear_api_key removes it.
  ASSERT_TRUE(call("set_api_key", {{"key", ""}}).ok);
  EXPECT_EQ(entry(kKeyringApiKey), "");
  ASSERT_TRUE(call("clear_api_key").ok);
  EXPECT_FALSE(entry(kKeyringApiKey).has_value());
  EXPECT_TRUE(call("clear_api_key").ok);  // already gone
  app.keyring->set_failure("the collection is locked");
  Answer r = call("set_api_key", {{"key", "k"}});
  app.keyring->set_failure(std::nullopt);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "internal");
  EXPECT_NE(r.value["message"].get<std::string>().find("keyring: "), std::string::npos);
}

// The window's thread hands the key to the store and goes on: the answer comes once the
// store has it, and a failure is still the command's.
TEST_F(Session, SetApiKeyNeverWaitsOnTheWindowsThread) {
  // Writes block inside this wrapper until release() is called, while deletes pass through. That
  // opens a window in which the command has started but the store does not have the key yet.
  auto held = std::make_shared<HeldKeyring>(app.keyring, /*hold_writes=*/true, /*hold_deletes=*/false);
  app.services->keyring = held;
  std::promise<Answer> answer;
  auto answered = answer.get_future();
  // Invoked on a second thread, so that an invoke that waits for the store shows up as a timeout
  // below and does not hang the test.
  auto invoked = std::async(std::launch::async, [&] {
    return dispatcher.invoke("set_api_key", {{"key", "sk-new"}}, "main",
                             [&](Answer r) { answer.set_value(std::move(r)); });
  });
  const bool returned = invoked.wait_for(seconds(5)) == std::future_status::ready;
  // A zero wait only polls: it tells whether the answer had already come while the write was still
  // held.
  const bool answered_early = answered.wait_for(milliseconds(0)) == std::future_status::ready;
  // Released before the first ASSERT. A failed ASSERT leaves the function, and the destructor of a
  // std::async future waits for its thread, which could then be stuck behind the held write.
  held->release();
  ASSERT_TRUE(returned) << "the calling thread waited for the credential store";
  EXPECT_TRUE(invoked.get());
  EXPECT_FALSE(answered_early) << "answered before the store had the key";
  // Waits for the callback, which can come after invoke has returned.
  Answer r = answered.get();
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(entry(kKeyringApiKey), "sk-new");
}

// The dashboard's conversation list answers only a live session, as the real one does.
void list_needs_live_session(FakeAgent& agent, std::shared_ptr<FakeAuthBackend> backend) {
  // The handler owns a share of the backend, so it stays valid for as long as the agent keeps the
  // route. A cookie with no user behind it gets the same 401 as an expired one.
  agent.on(Role::Dashboard, "GET", "/api/sessions", [backend](const RecordedRequest& r) {
    if (!backend->user_of(r.header("Cookie"))) return Reply::json({{"error", "expired"}}, 401);
    return Reply::json({{"sessions", Json::array()}});
  });
}

std::size_t count_events(const RecordingEvents& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : events.events()) n += e.name == name ? 1 : 0;
  return n;
}

// The Secret Service stops in the middle of a session: the sign-in goes on from memory
// (requests keep their cookie and key, nobody is signed out), the page is told once that
// it will not be remembered, and signing in again works, told as lasting for now only.
TEST_F(Session, TheStoreStoppingMidSessionKeepsTheSignIn) {
  // Wraps the fake keyring before the sign-in, so the entries written by login pass through the
  // wrapper and can be served from memory once the inner store fails.
  app.services->keyring = std::make_shared<SessionKeepingKeyring>(app.keyring);
  list_needs_live_session(agent, backend);
  Answer in = call("login", login_args());
  ASSERT_TRUE(in.ok) << in.value.dump();
  EXPECT_FALSE(in.value.contains("solo_esta_sesion"));
  ASSERT_NO_THROW(gateway_get_json(app.state, "/api/sessions?limit=1", {}));

  app.keyring->set_failure("Secret Service unavailable: The name org.freedesktop.secrets was not provided");
  // Every round needs both the cookie and the API key. Three rounds give a repeated notice the
  // chance to appear, and the count after the loop must still be 1.
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_NO_THROW(gateway_get_json(app.state, "/api/sessions?limit=1", {})) << "poll " << poll;
    auto gateway = build_gateway_request(app.state, "GET", "/v1/health");
    EXPECT_EQ(gateway.request.headers.get("Authorization"), std::string("Bearer ") + kFakeRevealedKey);
  }
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(count_events(*app.events, kKeyringLostEvent), 1u) << "told once, not at every read";

  // Both the sign-out and the new sign-in run while the store is failing. Even with remember on,
  // auto_login must end up false, because no entry would be there to restore at the next start.
  for (bool remember : {true, false}) {
    ASSERT_TRUE(call("logout").ok);
    Answer again = call("login", login_args(kFakePassword, remember));
    ASSERT_TRUE(again.ok) << remember << ": " << again.value.dump();
    // The default of false makes an answer that lacks the flag fail the check.
    EXPECT_EQ(again.value.value("solo_esta_sesion", false), true) << remember;
    EXPECT_FALSE(app.config().workspace.auto_login) << remember;
    EXPECT_NO_THROW(gateway_get_json(app.state, "/api/sessions?limit=1", {})) << remember;
  }
}

// Started with no credential store at all: nothing stored is taken for gone (the check
// deletes nothing), and a sign-in works from memory with "remember" on and off, each told.
TEST_F(Session, WithoutAStoreAtStartSigningInWorksFromMemory) {
  store_live_session();
  // The entries above went straight to the inner store, and the failure begins before the wrapper
  // exists. The wrapper therefore has nothing in memory and current_session finds nothing to
  // restore.
  app.keyring->set_failure("Secret Service unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
  app.services->keyring = std::make_shared<SessionKeepingKeyring>(app.keyring);
  list_needs_live_session(agent, backend);
  EXPECT_TRUE(call("current_session").value.is_null());
  EXPECT_TRUE(app.config().workspace.auto_login) << "nothing was given up";

  for (bool remember : {true, false}) {
    Answer in = call("login", login_args(kFakePassword, remember));
    ASSERT_TRUE(in.ok) << remember << ": " << in.value.dump();
    EXPECT_EQ(in.value.value("solo_esta_sesion", false), true) << remember;
    EXPECT_TRUE(in.value.value("gateway_key_obtained", false)) << remember;
    EXPECT_TRUE(signed_in());
    EXPECT_NO_THROW(gateway_get_json(app.state, "/api/sessions?limit=1", {})) << remember;
    EXPECT_FALSE(app.config().workspace.auto_login);
    ASSERT_TRUE(call("logout").ok);
  }
  app.keyring->set_failure(std::nullopt);
  // Two sign-ins and two sign-outs later the old key is unchanged, so neither a write nor a delete
  // got through to the store.
  EXPECT_EQ(entry(kKeyringApiKey), "key-from-last-run") << "nothing of this session reached the store";
}

// A dashboard sign-in answer held back until the test lets it go.
class Gate {
 public:
  // Once open, the gate stays open: the flag is set under the mutex, so a handler that calls
  // wait() afterwards returns at once.
  void open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Gives up after 10 seconds, so a test that fails before calling open() does not leave the
  // agent's handler blocked for good.
  void wait() {
    std::unique_lock l(mu_);
    cv_.wait_for(l, seconds(10), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Fixes the order of a race: the renewal is held inside the password request, the sign-out runs to
// its end, and only then does the dashboard answer. The late success must be thrown away, and the
// check answers null, not an error.
TEST_F(Session, RenewalThatEndsAfterSignOutBeganDoesNotSignBackIn) {
  app.set_session_cookie("ostrel_session=expired");
  app.keyring->write(kKeyringWorkspacePassword, kFakePassword);
  probe_answers(Reply::json({{"error", "expired"}}, 401));
  auto gate = std::make_shared<Gate>();
  auto real = backend;
  // The held answer is a real success with working cookies, so the earlier sign-out is the only
  // reason left for not signing in.
  agent.on(Role::Dashboard, "POST", "/auth/password-login", [gate, real](const RecordedRequest&) {
    gate->wait();
    Reply reply = Reply::json({{"ok", true}});
    for (auto& c : real->open_session(kFakeUsername)) reply.headers.emplace_back("Set-Cookie", c);
    return reply;
  });

  auto renewal = std::async(std::launch::async, [&] { return call("current_session"); });
  // Proves that the renewal is already under way at the dashboard. Without this wait the sign-out
  // could run first and the race would not be tested.
  ASSERT_TRUE(agent.wait_for_count("POST", "/auth/password-login", 1));
  ASSERT_TRUE(call("logout").ok);
  gate->open();
  Answer r = renewal.get();

  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  EXPECT_FALSE(entry(kKeyringApiKey).has_value());
  EXPECT_FALSE(app.config().workspace.auto_login);
}

// The same race at a later step and for a sign-in the user asked for: the password has been
// accepted and the key reveal is what is held. Here the command fails, where the start-up check
// answers null.
TEST_F(Session, SignInThatEndsAfterSignOutBeganIsCancelled) {
  auto gate = std::make_shared<Gate>();
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", [gate](const RecordedRequest&) {
    gate->wait();
    return Reply::json({{"value", "late-key"}});
  });
  auto sign_in = std::async(std::launch::async, [&] { return call("login", login_args()); });
  ASSERT_TRUE(agent.wait_for_count("POST", "/api/env/reveal", 1));
  ASSERT_TRUE(call("logout").ok);
  gate->open();
  Answer r = sign_in.get();

  ASSERT_FALSE(r.ok);
  // Told as a sign-in to make again, not as one abandoned in a browser that never opened.
  EXPECT_EQ(r.value["kind"], "unauthorized");
  EXPECT_EQ(r.value["message"], "authentication required");
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  EXPECT_FALSE(entry(kKeyringApiKey).has_value());
  EXPECT_FALSE(app.config().workspace.auto_login);
  // A sign-in that starts after the sign-out works as usual.
  agent.remove(Role::Dashboard, "POST", "/api/env/reveal");
  // Puts the ordinary reveal route back in place of the gated one, so the second sign-in can get
  // its key. It shows that a sign-out cancels only the sign-ins that began before it.
  install_auth_routes(agent);
  EXPECT_TRUE(call("login", login_args()).ok);
  EXPECT_TRUE(signed_in());
}

}  // namespace
}  // namespace kav::test
