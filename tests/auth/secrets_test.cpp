// Signs in and out every way there is with logging at debug level, then looks for the
// secrets in everything the program said: log lines, answers, error texts and events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/presencia.hpp"
#include "commands/vantorel.hpp"
#include "core/credentials.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_auth.hpp"
#include "fake_panel.hpp"
#include "base/logging.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

using namespace std::chrono;

TEST(Secrets, NeverLoggedAnsweredOrEmitted) {
  ::setenv(kLogFilterVariable, "debug", 1);
  ::setenv("NO_COLOR", "1", 1);
  install_logger();
  for (const char* target : {"ostrel_desktop_lib", "ostrel_desktop_lib::gateway", "ostrel_desktop_lib::commands::auth",
                             "ostrel_desktop_lib::commands::presencia"})
    ASSERT_TRUE(logger(target)->should_log(spdlog::level::debug)) << target;

  FakeAgent agent;
  auto backend = install_auth_routes_with_backend(agent);
  backend->session_at_cookie = true;
  FakePanel panel;
  ::setenv("KAV_PANEL_URL", panel.base().c_str(), 1);
  set_panel_trust_file(panel.ca_file());
  TestApp app(&agent, TestAppOptions{.api_key = false, .session_cookie = false});
  auto browser = std::make_shared<FakeBrowser>(panel.ca_file());
  app.services->opener = browser;
  Dispatcher d(app.state);
  register_all_commands(d);
  const Json textos = {{"titulo", "Listo"}, {"cuerpo", "Vuelve a Kav"}, {"error", "No"}};
  const std::string remembered = "Recordada-Secreta-77";

  std::string said;  // every answer and error text
  auto call = [&](const std::string& name, Json args = Json::object()) {
    auto r = d.call(name, std::move(args));
    said += r.value.dump() + "\n";
    return r;
  };

  testing::internal::CaptureStderr();

  // Password sign-in: refused, then with a reveal that keeps failing, then normally.
  EXPECT_FALSE(call("login", {{"username", kFakeUsername}, {"password", std::string(kFakePassword) + "x"}, {"remember", true}}).ok);
  backend->reveal_status = 500;
  EXPECT_TRUE(call("login", {{"username", kFakeUsername}, {"password", kFakePassword}, {"remember", true}}).ok);
  backend->reveal_status.reset();
  EXPECT_TRUE(call("login", {{"username", kFakeUsername}, {"password", kFakePassword}, {"remember", true}}).ok);

  // Presence, then sign-out.
  call("presencia_escuchar");
  agent.wait_for_count("GET", "/kav/presencia/stream", 1);
  call("presencia_latido", {{"sessionId", "s-1"}});
  EXPECT_TRUE(call("logout").ok);
  app.services->tasks->wait_idle(seconds(10));

  // Panel sign-in, renewal with its refresh token, then with a remembered password.
  EXPECT_TRUE(call("login_vantorel", {{"remember", true}, {"textos", textos}}).ok);
  agent.on(Role::Dashboard, "GET", "/api/sessions", Reply::json({{"error", "expired"}}, 401));
  EXPECT_TRUE(call("current_session").ok);
  app.keyring->write(kKeyringPanelRefresh, "rt_revoked_but_secret");
  app.keyring->write(kKeyringWorkspacePassword, remembered);
  agent.on(Role::Dashboard, "POST", "/auth/password-login", [backend, remembered](const RecordedRequest& r) {
    if (r.json().value("password", "") != remembered) return Reply::json({{"error", "no"}}, 401);
    Reply reply = Reply::json({{"ok", true}});
    for (auto& c : backend->open_session(kFakeUsername)) reply.headers.emplace_back("Set-Cookie", c);
    return reply;
  });
  EXPECT_TRUE(call("current_session").ok);

  // Company connection, a nonce that does not match, and the final sign-out.
  EXPECT_TRUE(call("conectar_vantorel_empresa", {{"alcance", {{"todo", true}}}, {"caduca", 30}, {"textos", textos}}).ok);
  panel.set_nonce_override("other");
  EXPECT_FALSE(call("login_vantorel", {{"remember", true}, {"textos", textos}}).ok);
  EXPECT_TRUE(call("logout").ok);
  app.services->tasks->wait_idle(seconds(10));

  // A reveal cut off in the middle of the key: the reader's complaint is logged, the key is not.
  const std::string cut_key = "sk-cut-off-reveal-key";
  agent.on(Role::Dashboard, "POST", "/api/env/reveal",
           Reply::text("{\"value\":\"" + cut_key, "application/json", 200));
  // (The password route now takes the remembered password.)
  EXPECT_TRUE(call("login", {{"username", kFakeUsername}, {"password", remembered}, {"remember", false}}).ok);
  EXPECT_TRUE(call("logout").ok);
  app.services->tasks->wait_idle(seconds(10));

  const std::string logged = testing::internal::GetCapturedStderr();
  set_panel_trust_file(std::nullopt);
  ::unsetenv("KAV_PANEL_URL");

  // The run did log (warnings of the failing reveal, debug lines of presence).
  EXPECT_NE(logged.find("api_server_key reveal attempt failed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("api_server_key reveal response wasn't valid JSON"), std::string::npos) << logged;

  std::string emitted;
  for (const auto& e : app.events->events()) emitted += e.name + " " + e.payload.dump() + "\n";

  std::vector<std::string> secrets = {kFakePassword, remembered, kFakeRevealedKey, backend->session_at_key,
                                      "rt_revoked_but_secret", cut_key};
  for (const auto& id : backend->issued) secrets.push_back(id);
  for (const auto& t : panel.issued_refresh_tokens()) secrets.push_back(t);
  for (const auto& t : panel.issued_id_tokens()) secrets.push_back(t.substr(t.find('.') + 1, 40));
  for (const auto& call : panel.token_calls()) {
    if (auto v = call.value("code_verifier")) secrets.push_back(*v);
    if (auto v = call.value("code")) secrets.push_back(*v);
  }
  ASSERT_GE(secrets.size(), 12u);
  for (const auto& secret : secrets) {
    ASSERT_GE(secret.size(), 8u);
    EXPECT_EQ(logged.find(secret), std::string::npos) << "log holds a secret: " << secret;
    EXPECT_EQ(said.find(secret), std::string::npos) << "an answer holds a secret: " << secret;
    EXPECT_EQ(emitted.find(secret), std::string::npos) << "an event holds a secret: " << secret;
  }
}

}  // namespace
}  // namespace kav::test
