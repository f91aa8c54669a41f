// The panel sign-in end to end (fake panel over HTTPS, fake browser, loopback listener,
// fake dashboard) and the company connection built on it.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <future>

#include "auth/auth_fixture.hpp"
#include "commands/auth.hpp"
#include "commands/vantorel.hpp"
#include "fake_panel.hpp"

namespace kav::test {
namespace {

using namespace std::chrono;

// Drives the panel sign-in and the company connection through the dispatcher, while a fake browser
// follows the address that the application opens and records what the loopback listener answers.
// The tests then compare what the browser, the panel and the dashboard each saw, so that a value
// such as the state or the id_token can be followed from one hop to the next. Settings on the
// fakes must be made before the command is called. A visit is read only after wait_visits, because
// the command's answer alone does not show that the browser has finished recording it.
const Json kTextos = {{"titulo", "Sesi\u00f3n iniciada <Kav>"}, {"cuerpo", "Vuelve a la app & sigue"}, {"error", "No se pudo \"entrar\""}};

class PanelLogin : public AuthFixture {
 protected:
  // The panel and the browser are members, so they exist before this body runs. The address gets
  // two extra slashes on purpose: the end-to-end test expects "/oidc/authorize" directly after the
  // base, which holds only if trailing slashes are trimmed.
  PanelLogin() {
    ::setenv("KAV_PANEL_URL", (panel.base() + "//").c_str(), 1);
    set_panel_trust_file(panel.ca_file());
    app.services->opener = browser;
  }
  // The variable and the trust file belong to the whole process, not to this object, so they are
  // cleared here. Otherwise later tests would be sent to a panel that no longer runs.
  ~PanelLogin() override {
    set_panel_trust_file(std::nullopt);
    ::unsetenv("KAV_PANEL_URL");
  }

  Json login_vantorel_args(bool remember = true) { return {{"remember", remember}, {"textos", kTextos}}; }

  // Decodes what follows the first question mark. Without one, npos + 1 wraps to 0 and the whole
  // text is decoded as a query.
  static std::map<std::string, std::string> query_of(const std::string& url) {
    return decode_query(url.substr(url.find('?') + 1));
  }

  // Must stay declared before the browser, whose initialiser asks the panel for its CA file;
  // members are initialised in declaration order.
  FakePanel panel;
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>(panel.ca_file());
};

TEST_F(PanelLogin, SignsInThroughTheBrowserEndToEnd) {
  // Planted so that the check near the end proves that a panel sign-in deletes a remembered
  // password.
  app.keyring->write(kKeyringWorkspacePassword, "old");
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["username"], "ana.garcia@vantorel.example");
  EXPECT_EQ(r.value["gateway_key_obtained"], true);

  // The browser was sent to the panel with the full authorisation request.
  ASSERT_TRUE(browser->wait_visits(1));
  ASSERT_EQ(browser->visits().size(), 1u);
  const BrowserVisit visit = browser->visits()[0];
  EXPECT_TRUE(visit.url.starts_with(panel.base() + "/oidc/authorize?response_type=code&client_id=kav&redirect_uri="
                                    "http%3A%2F%2F127.0.0.1%3A"))
      << visit.url;
  // The names are split by hand because query_of returns a std::map, which sorts its keys and
  // would hide the order in which they were sent.
  std::vector<std::string> names;
  const std::string query = visit.url.substr(visit.url.find('?') + 1);
  for (std::size_t pos = 0; pos < query.size();) {
    auto amp = query.find('&', pos);
    auto pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    names.push_back(pair.substr(0, pair.find('=')));
    // After the last pair the position becomes the query's length, which ends the loop. For
    // "a=1&b=2" it goes 0, 4, 7.
    pos = amp == std::string::npos ? query.size() : amp + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state", "nonce",
                                             "code_challenge", "code_challenge_method"}));
  auto q = query_of(visit.url);
  EXPECT_EQ(q["scope"], "openid email profile offline_access");
  EXPECT_EQ(q["state"].size(), 22u);
  EXPECT_EQ(q["nonce"].size(), 22u);
  EXPECT_NE(q["state"], q["nonce"]);
  // The decoded map cannot show how spaces were written, so the raw address is searched for the
  // plus signs.
  EXPECT_NE(visit.url.find("scope=openid+email+profile+offline_access"), std::string::npos);

  // The loopback answered the redirect with the success page, escaped.
  EXPECT_EQ(visit.authorize_status, 302);
  EXPECT_EQ(visit.callback_status, 200);
  // The expected page comes from the application's own helper, so this line proves only that the
  // right texts were used. The next one checks the escaping against literal text.
  EXPECT_EQ(visit.callback_body, callback_page_html(kTextos["titulo"].get<std::string>(), kTextos["cuerpo"].get<std::string>()));
  EXPECT_NE(visit.callback_body.find("Sesi\u00f3n iniciada &lt;Kav&gt;"), std::string::npos);
  EXPECT_NE(visit.callback_headers.find("Cache-Control: no-store"), std::string::npos);

  // The code exchange proved the verifier (the panel checks S256 itself).
  auto calls = panel.token_calls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> pair_names;
  for (auto& [n, v] : calls[0].pairs) pair_names.push_back(n);
  // The pairs are kept as a list, so this comparison also settles their order and would show a
  // repeated name.
  EXPECT_EQ(pair_names, (std::vector<std::string>{"grant_type", "code", "client_id", "redirect_uri", "code_verifier"}));
  EXPECT_EQ(calls[0].value("redirect_uri"), q["redirect_uri"]);
  EXPECT_EQ(calls[0].value("code_verifier")->size(), 43u);
  // Ties the two legs together: the verifier sent to the token endpoint must hash to the challenge
  // that the browser carried earlier. A verifier made anew for the exchange would fail here.
  EXPECT_EQ(pkce_challenge(*calls[0].value("code_verifier")), q["code_challenge"]);

  // The dashboard got the id_token, and the session is stored.
  auto vantorel = agent.requests("POST", "/auth/vantorel");
  ASSERT_EQ(vantorel.size(), 1u);
  const Json body = vantorel[0].json();
  // The dashboard must receive the very token the panel issued last, unchanged.
  EXPECT_EQ(body["id_token"], panel.issued_id_tokens().back());
  EXPECT_EQ(body["recordar"], true);
  EXPECT_EQ(body["dispositivo"], device_name());
  EXPECT_FALSE(body.contains("email"));
  EXPECT_EQ(entry(kKeyringSessionCookie), "ostrel_session=" + backend->issued.back());
  EXPECT_EQ(entry(kKeyringApiKey), kFakeRevealedKey);
  EXPECT_EQ(entry(kKeyringPanelRefresh), panel.issued_refresh_tokens().back());
  EXPECT_FALSE(entry(kKeyringWorkspacePassword).has_value());
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(app.config().workspace.username, "ana.garcia@vantorel.example");
  EXPECT_TRUE(app.config().workspace.auto_login);
}

TEST_F(PanelLogin, WithoutRememberTheRefreshTokenIsNotKept) {
  // An older token is planted because the rule is stronger than not writing a new one: signing in
  // without "remember" also deletes what an earlier sign-in left.
  app.keyring->write(kKeyringPanelRefresh, "rt_old");
  Answer r = call("login_vantorel", login_vantorel_args(false));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_FALSE(entry(kKeyringPanelRefresh).has_value());
  EXPECT_FALSE(app.config().workspace.auto_login);
  EXPECT_EQ(agent.requests("POST", "/auth/vantorel")[0].json()["recordar"], false);
}

// Five requests reach the listener before the real callback: a wrong path, a wrong method, a wrong
// state, an absent state and a malformed target. They are answered 404, 404, 400, 400 and 400 in
// that order, and the listener goes on waiting after each one, so the genuine callback still gets
// its 200.
TEST_F(PanelLogin, StrayRequestsAndWrongStatesDoNotEndTheAttempt) {
  browser->before_callback([](const std::string&) { return std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"); });
  browser->before_callback([](const std::string& target) { return "POST " + target + " HTTP/1.1\r\n\r\n"; });
  browser->before_callback([](const std::string& target) {
    // Same code, another attempt's state (differs only by case).
    std::string t = target;
    // Six is the length of "state=", so the position is that of the value's first character. A
    // digit or sign has no other case and stays the same, so it is replaced by "~" to make sure
    // that the state differs.
    auto pos = t.find("state=") + 6;
    t[pos] = std::islower(static_cast<unsigned char>(t[pos])) ? std::toupper(t[pos]) : std::tolower(t[pos]);
    if (t == target) t.replace(pos, 1, "~");
    return "GET " + t + " HTTP/1.1\r\n\r\n";
  });
  browser->before_callback([](const std::string&) { return std::string("GET /callback?code=x HTTP/1.1\r\n\r\n"); });
  browser->before_callback([](const std::string&) { return std::string("GET :99999 HTTP/1.1\r\n\r\n"); });
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(browser->wait_visits(1));
  ASSERT_EQ(browser->visits().size(), 1u);
  EXPECT_EQ(browser->visits()[0].extra_statuses, (std::vector<int>{404, 404, 400, 400, 400}));
  EXPECT_EQ(browser->visits()[0].callback_status, 200);
}

// A refusal still gives the browser a normal page with status 200, using the "error" text as its
// title and an empty body. As there is no code to exchange, the token endpoint is not called.
TEST_F(PanelLogin, RefusalInTheBrowserEndsAsCancelled) {
  panel.set_deny(true);
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "cancelado");
  ASSERT_TRUE(browser->wait_visits(1));
  ASSERT_EQ(browser->visits().size(), 1u);
  EXPECT_EQ(browser->visits()[0].callback_status, 200);
  EXPECT_EQ(browser->visits()[0].callback_body, callback_page_html("No se pudo \"entrar\"", ""));
  EXPECT_NE(browser->visits()[0].callback_body.find("<h1 style=\"font-size:1.4rem\">No se pudo &quot;entrar&quot;</h1>"),
            std::string::npos);
  EXPECT_TRUE(panel.token_calls().empty());
  EXPECT_FALSE(signed_in());
}

TEST_F(PanelLogin, IdTokenForAnotherNonceIsRefused) {
  // The nonce can be compared only once the id_token has arrived, so the exchange takes place and
  // the attempt ends after it. Nothing may reach the dashboard or the keyring by then.
  panel.set_nonce_override("nonce-of-someone-else");
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "unauthorized");
  EXPECT_EQ(panel.token_calls().size(), 1u);  // the panel accepted the code
  EXPECT_EQ(agent.count("POST", "/auth/vantorel"), 0u);
  EXPECT_FALSE(entry(kKeyringSessionCookie).has_value());
  EXPECT_FALSE(entry(kKeyringPanelRefresh).has_value());
  EXPECT_FALSE(signed_in());
}

TEST_F(PanelLogin, NoCallbackWithinFiveMinutesTimesOut) {
  // The browser records the visit but does not go on to the callback, so the command stays
  // blocked. It therefore runs on a second thread while this one moves the clock.
  browser->set_follow(false);
  auto attempt = std::async(std::launch::async, [&] { return call("login_vantorel", login_vantorel_args()); });
  // The clock may move only after the browser was opened; time that passes earlier might not count
  // towards the attempt's limit.
  ASSERT_TRUE(browser->wait_visits(1));
  // 299 seconds stay just under the limit of 300, and the short real wait gives a premature end
  // the chance to show. Two more seconds make 301, which passes it.
  app.clock->advance(seconds(299));
  EXPECT_EQ(attempt.wait_for(milliseconds(200)), std::future_status::timeout);
  app.clock->advance(seconds(2));
  Answer r = attempt.get();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json({{"kind", "timeout"}, {"message", "operation timed out after 300000 ms"}}));
}

TEST_F(PanelLogin, SilentConnectionIsReadForTenSecondsThenAnsweredNotFound) {
  // A connection that sends nothing holds the listener until its read limit passes.
  browser->before_callback([this](const std::string&) {
    // The clock has to move while the silent connection is open, and this callback must return
    // first for that to happen, hence the thread. Eleven seconds exceed the ten-second read limit
    // but stay far below the five minutes of the whole attempt, so the real callback still
    // succeeds afterwards.
    std::thread([this] {
      std::this_thread::sleep_for(milliseconds(100));
      app.clock->advance(seconds(11));
    }).detach();
    return std::string();
  });
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(browser->wait_visits(1));
  EXPECT_EQ(browser->visits()[0].extra_statuses, std::vector<int>{404});
}

// Each case breaks one step of the chain, from opening the browser to the dashboard's answer, and
// expects the kind that belongs to that step. None may leave the application signed in.
TEST_F(PanelLogin, FailuresOfEachStep) {
  struct Case {
    const char* name;
    // Runs inside the loop, not when the table is built, so it acts on the fakes after they were
    // reset.
    std::function<void()> arrange;
    Json expected;  // {kind} or {kind, message}
  };
  const std::vector<Case> cases = {
      {"no browser", [&] { browser->set_open_failure("no default browser"); },
       {{"kind", "internal"}, {"message", "internal error: no se pudo abrir el navegador: no default browser"}}},
      {"token endpoint refuses the code", [&] { panel.set_token_status(400); }, {{"kind", "unauthorized"}}},
      {"token endpoint fails", [&] { panel.set_token_status(500); }, {{"kind", "gateway_response"}}},
      {"account without agent",
       [&] { backend->emails_without_agent.insert("ana.garcia@vantorel.example"); },
       {{"kind", "sin_agente"}}},
      {"dashboard refuses", [&] { agent.on(Role::Dashboard, "POST", "/auth/vantorel", Reply::status_only(401)); },
       {{"kind", "unauthorized"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings on the fakes outlive a round, so each one is undone before the next case is
    // arranged.
    browser->set_open_failure(std::nullopt);
    panel.set_token_status(std::nullopt);
    backend->emails_without_agent.clear();
    // Must come before arrange(), which reaches the backend through the fixture. In the other
    // order, the "account without agent" address would be put into a backend that is then dropped.
    backend = install_auth_routes_with_backend(agent);
    c.arrange();
    Answer r = call("login_vantorel", login_vantorel_args());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], c.expected["kind"]);
    if (c.expected.contains("message")) EXPECT_EQ(r.value["message"], c.expected["message"]);
    EXPECT_FALSE(signed_in());
  }
  // The last case fails only at the dashboard, so its token call was completed and is the one
  // examined here. The raw text shows the form encoding and that the grant type comes first.
  EXPECT_NE(panel.token_calls().back().raw_body.find("grant_type=authorization_code&code="), std::string::npos);
}

TEST_F(PanelLogin, UnreachableDashboardNamesItsAddress) {
  const int dead = unused_local_port();
  // Only the dashboard's port changes, so the browser and panel steps succeed and the failure
  // arises when the id_token is handed over. The message names the address, followed by a reason
  // that the test leaves open.
  app.edit_config([&](AppConfig& c) { c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(dead); });
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "gateway_unreachable");
  EXPECT_TRUE(r.value["message"].get<std::string>().starts_with(
      "gateway is not reachable: http://127.0.0.1:" + std::to_string(dead) + ": "))
      << r.value.dump();
}

TEST_F(PanelLogin, MissingEmailSignsInWithAnEmptyName) {
  // An id_token without an email is no error: the sign-in succeeds and the user name becomes an
  // empty text, in the answer as in the configuration.
  panel.set_email(std::nullopt);
  Answer r = call("login_vantorel", login_vantorel_args());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["username"], "");
  EXPECT_EQ(app.config().workspace.username, "");
}

// ---- company connection ----

class Empresa : public PanelLogin {
 protected:
  // The company commands are tested from a password session, which lets the tests see whether the
  // panel proof alters it. EXPECT is used because ASSERT returns from its function and cannot be
  // used in a constructor.
  Empresa() { EXPECT_TRUE(call("login", login_args()).ok); }
};

TEST_F(Empresa, ConnectReadAndDisconnect) {
  EXPECT_TRUE(call("leer_vantorel_empresa").value.is_null());  // {"disponible": false}

  const Json alcance = {{"carpetas", {"ventas", "legal"}}, {"lectura", true}};
  Answer r = call("conectar_vantorel_empresa", {{"alcance", alcance}, {"caduca", 30}, {"textos", kTextos}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["conectada"], true);
  auto posted = agent.requests("POST", kEmpresaPath);
  ASSERT_EQ(posted.size(), 1u);
  // The raw body is searched because parsed numbers compare by value, which would not tell 30 from
  // 30.0. The argument is given as an integer and sent as a floating-point number.
  EXPECT_NE(posted[0].body.find("\"caduca\":30.0"), std::string::npos) << posted[0].body;
  EXPECT_EQ(posted[0].json()["alcance"], alcance);
  EXPECT_EQ(posted[0].json()["id_token"], panel.issued_id_tokens().back());
  // A fresh proof with the smaller scope; the signed-in state is untouched.
  ASSERT_TRUE(browser->wait_visits(1));
  // Without offline_access no lasting token is requested, which fits the empty refresh entry
  // checked below.
  EXPECT_EQ(query_of(browser->visits().back().url)["scope"], "openid email profile");
  EXPECT_EQ(agent.count("POST", "/auth/vantorel"), 0u);
  EXPECT_FALSE(entry(kKeyringPanelRefresh).has_value());
  EXPECT_EQ(app.config().workspace.username, kFakeUsername);

  Answer read = call("leer_vantorel_empresa");
  EXPECT_EQ(read.value["cuenta"], "ana.garcia@vantorel.example");
  EXPECT_EQ(read.value["alcance"], alcance);

  Answer gone = call("desconectar_vantorel_empresa");
  ASSERT_TRUE(gone.ok) << gone.value.dump();
  EXPECT_TRUE(gone.value.is_null());
  EXPECT_TRUE(call("leer_vantorel_empresa").value.is_null());
}

// The scope may be any JSON value and is passed on untouched, be it null, a mixed array or a text.
// An absent "caduca" and an explicit null are sent alike, as null.
TEST_F(Empresa, CaducaAndAlcanceAreForwardedAsGiven) {
  struct Case {
    Json args;
    std::string caduca_text;
  };
  const std::vector<Case> cases = {
      {{{"alcance", nullptr}}, "\"caduca\":null"},
      {{{"alcance", Json::array({1, "dos"})}, {"caduca", nullptr}}, "\"caduca\":null"},
      {{{"alcance", "todo"}, {"caduca", 2.5}}, "\"caduca\":2.5"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    // Added to a copy, so that the case keeps only the values that are expected in the request.
    args["textos"] = kTextos;
    // Without this the requests of earlier rounds would still be counted, and the check for
    // exactly one would fail in the second round.
    agent.clear_log();
    Answer r = call("conectar_vantorel_empresa", args);
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto posted = agent.requests("POST", kEmpresaPath);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].body.find(c.caduca_text), std::string::npos) << posted[0].body;
    EXPECT_EQ(posted[0].json()["alcance"], c.args["alcance"]);
  }
}

// The three calls have a text where a number is expected, no "alcance", and texts without "error".
// Such rejections are plain strings, not objects with a kind, and they come before any browser is
// opened.
TEST_F(Empresa, BadArgumentsRejectBeforeTheBrowserOpens) {
  for (const Json& args : {Json({{"alcance", 1}, {"caduca", "30"}, {"textos", kTextos}}),
                           Json({{"caduca", 30}, {"textos", kTextos}}),
                           Json({{"alcance", 1}, {"textos", {{"titulo", "t"}, {"cuerpo", "c"}}}})}) {
    Answer r = call("conectar_vantorel_empresa", args);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.value.is_string()) << r.value.dump();
  }
  EXPECT_TRUE(browser->visits().empty());
  Answer r = call("conectar_vantorel_empresa", {{"alcance", 1}, {"textos", {{"titulo", "t"}, {"cuerpo", "c"}}}});
  EXPECT_NE(r.value.get<std::string>().find("missing field `error`"), std::string::npos);
}

TEST_F(Empresa, RefusalAndReadFailures) {
  panel.set_deny(true);
  Answer refused = call("conectar_vantorel_empresa", {{"alcance", 1}, {"textos", kTextos}});
  EXPECT_EQ(kind_of(refused), "cancelado");
  EXPECT_EQ(agent.count("POST", kEmpresaPath), 0u);

  struct Case {
    Reply answer;
    std::string kind;  // "" = resolves
    Json value;
  };
  // On a read, 404 and 405 mean that there is no connection and give null. Other objects are
  // returned as they came: "disponible" as the text "false" is not the boolean, which does give
  // null. An empty body with status 200 is an error, since it is not JSON.
  const std::vector<Case> cases = {
      {Reply::json({{"error", "no"}}, 404), "", nullptr},
      {Reply::json({{"error", "no"}}, 405), "", nullptr},
      {Reply::json({{"disponible", true}}), "", {{"disponible", true}}},
      {Reply::json({{"disponible", "false"}}), "", {{"disponible", "false"}}},
      {Reply::json({{"conectada", false}}), "", {{"conectada", false}}},
      {Reply::json({{"error", "no"}}, 401), "unauthorized", nullptr},
      {Reply::json({{"error", "no"}}, 500), "gateway_response", nullptr},
      {Reply::text("", "application/json", 200), "gateway_response", nullptr},
  };
  for (const auto& c : cases) {
    agent.on(Role::Dashboard, "GET", kEmpresaPath, c.answer);
    Answer r = call("leer_vantorel_empresa");
    EXPECT_EQ(kind_of(r), c.kind) << r.value.dump();
    // A rejection carries an error object as its value, so only the cases that resolve are
    // compared.
    if (c.kind.empty()) EXPECT_EQ(r.value, c.value);
  }
  // Disconnecting depends on the status and not on the body, so an empty plain-text answer counts
  // as success.
  agent.on(Role::Dashboard, "DELETE", kEmpresaPath, Reply::text("", "text/plain", 200));
  EXPECT_TRUE(call("desconectar_vantorel_empresa").ok);
  agent.on(Role::Dashboard, "DELETE", kEmpresaPath, Reply::status_only(403));
  // Here 403 is reported as gateway_response, unlike the password sign-in, where it becomes
  // unauthorized.
  EXPECT_EQ(kind_of(call("desconectar_vantorel_empresa")), "gateway_response");
}

}  // namespace
}  // namespace kav::test
