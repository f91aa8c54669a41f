/*
 * Runs the create, fork, rename and delete session commands through the dispatcher against the
 * fake agent and checks each outcome from up to three sides: the requests the agent recorded, the
 * command's reply, and the list of known local session ids. That list is read both from the live
 * config and from the saved config, so a change that reaches memory but not the disk is noticed.
 * Replies set with agent->on replace the agent's own behaviour for a route, and a later one for
 * the same route takes over from an earlier one. The last test covers the command that shows the
 * raw session listings.
 */
#include "sesiones_fixture.hpp"

#include <filesystem>
#include <fstream>

#include "core/config_store.hpp"
#include "gateway/addressing.hpp"

namespace kav::test {
namespace {

class Lifecycle : public SesionesTest {
 protected:
  // A fresh state on the same agent: the gateway version mark starts unknown.
  void restart() {
    // The app comes first because the dispatcher is built from its state. The agent is kept, so
    // the replies set on it stay in force, while the new app begins with no known session ids.
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_sesiones_commands(*dispatcher);
  }
  std::vector<std::string> known_ids() { return app->config().known_local_session_ids; }
  // known_local_session_ids as saved in "kav-config.json"; nullopt when the file is missing.
  std::optional<std::vector<std::string>> saved_ids() {
    // A missing file and an empty saved list are told apart here: the first gives nullopt, the
    // second an empty vector. Tests use the difference to prove that nothing was written at all.
    auto file = app->services->data_dir / kConfigStoreFile;
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::ifstream in(file);
    auto doc = SortedJson::parse(in);
    return doc["config"]["known_local_session_ids"].get<std::vector<std::string>>();
  }
};

TEST_F(Lifecycle, CreateBodyFollowsTheGatewayVersion) {
  // The boundary lies at 0.22.0: 0.21.7 still sends the source, 0.22.0 sends an empty object.
  // 1.0.3 shows that the major number is compared first, since its minor 0 alone would look older
  // than 22. A version that is not a number and a failed probe are both treated like an old
  // gateway.
  struct Case {
    std::optional<std::string> version;  // none: the health probe fails
    const char* body;
  } cases[] = {{"0.21.7", R"({"source":"desktop"})"}, {"0.21.0", R"({"source":"desktop"})"},
               {"0.22.0", "{}"},                       {"1.0.3", "{}"},
               {"unknown", R"({"source":"desktop"})"}, {std::nullopt, R"({"source":"desktop"})"}};
  for (const auto& c : cases) {
    restart();
    if (c.version) {
      set_gateway_version(*c.version);
    } else {
      agent->on(Role::Gateway, "GET", "/v1/health", Reply::json({{"detail", "down"}}, 503));
    }
    agent->clear_log();
    Json created = ok("create_session");
    auto posts = agent->requests("POST", "/api/sessions");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, c.body) << c.version.value_or("probe fails");
    EXPECT_EQ(posts[0].role, Role::Gateway);
    EXPECT_FALSE(posts[0].query_param("profile"));
    // For the "{}" cases the lookup falls back to "desktop", so the created session is expected to
    // be a desktop one in all six cases, whether or not the request said so.
    EXPECT_EQ(created["source"], Json::parse(c.body).value("source", "desktop"));
    // A list of exactly one id holds in each round only because restart() gave the app a fresh
    // config.
    EXPECT_EQ(known_ids(), std::vector<std::string>{created["id"].get<std::string>()});
    EXPECT_EQ(saved_ids(), known_ids());
  }
}

TEST_F(Lifecycle, CreateReadsTheSessionMemberOrTheWholeAnswer) {
  const Json session = Json::parse(R"({"id": "nueva-1", "source": "desktop", "title": "Sin título", "last_active": 1766000000})");
  agent->on(Role::Any, "POST", "/api/sessions", Reply::json({{"session", session}}));
  Json nested = ok("create_session");
  agent->on(Role::Any, "POST", "/api/sessions", Reply::json(session));
  EXPECT_EQ(ok("create_session"), nested);
  // Comparing the dumped text pins the order of the members as well as their values. It also shows
  // that the numeric last_active becomes the text updated_at, and that absent members come out as
  // null, false or 0.
  EXPECT_EQ(nested.dump(),
            R"({"id":"nueva-1","title":"Sin título","source":"desktop","updated_at":"1766000000","preview":null,)"
            R"("profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})");
  // Both creates were answered with the same id, yet it is listed once: an id already known is not
  // added again.
  EXPECT_EQ(known_ids(), std::vector<std::string>{"nueva-1"});
}

TEST_F(Lifecycle, AnswersWithoutASessionIdAreErrorsAndNothingIsRemembered) {
  // The bodies cover an answer with no id, an empty id, an id that is a number, and an array where
  // an object is expected. A numeric id is refused, not turned into text.
  for (const char* body : {R"({"ok": true})", R"({"session": {"id": ""}})", R"({"session": {"id": 12}})", "[]"}) {
    agent->on(Role::Any, "POST", "/api/sessions", Reply::json(Json::parse(body)));
    agent->on(Role::Any, "POST", "/api/sessions/*/fork", Reply::json(Json::parse(body)));
    EXPECT_EQ(fails("create_session"),
              Json({{"kind", "internal"}, {"message", "internal error: create_session: response missing session id"}}))
        << body;
    EXPECT_EQ(fails("fork_session", {{"id", "20251210_160000_dk03"}}),
              Json({{"kind", "internal"}, {"message", "internal error: fork_session: response missing session id"}}))
        << body;
  }
  EXPECT_TRUE(known_ids().empty());
  // nullopt means the config was never saved, which is stricter than a saved empty list.
  EXPECT_EQ(saved_ids(), std::nullopt);
}

TEST_F(Lifecycle, ForkGoesToTheGatewayAndIsRemembered) {
  // With a current profile set, the fork carries it as a query parameter. In the create test no
  // profile was set and the parameter is absent.
  set_current_profile(app->state.gateway, std::string("default"));
  Json fork = ok("fork_session", {{"id", "20251205_100000_dk02"}});
  auto r = agent->requests("POST", "/api/sessions/20251205_100000_dk02/fork");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].role, Role::Gateway) << "a fork goes to the gateway even with the profile query added";
  EXPECT_EQ(r[0].body, "{}");
  EXPECT_EQ(r[0].query_param("profile"), std::optional<std::string>("default"));
  EXPECT_EQ(fork["title"], "Letra de la canción (rama)");
  EXPECT_EQ(fork["message_count"], 5);
  EXPECT_EQ(known_ids(), std::vector<std::string>{fork["id"].get<std::string>()});
  EXPECT_EQ(fails("fork_session", {{"id", "no-existe"}})["kind"], "gateway_response");
}

TEST_F(Lifecycle, KnownLocalSessionsKeepAtMostTwoHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back("vieja-" + std::to_string(i));
  // The list is filled exactly to its limit, so the create below adds entry 201 and the oldest,
  // "vieja-0", has to leave from the front.
  app->edit_config([&](AppConfig& c) { c.known_local_session_ids = ids; });
  Json created = ok("create_session");
  auto now = known_ids();
  ASSERT_EQ(now.size(), 200u);
  EXPECT_EQ(now.front(), "vieja-1");
  EXPECT_EQ(now.back(), created["id"]);
  EXPECT_EQ(saved_ids(), now);

  // Remembering an id already listed changes nothing, yet saves.
  std::filesystem::remove(app->services->data_dir / kConfigStoreFile);
  // The file was removed just before, so finding it again proves that a save took place.
  // "vieja-50" also keeps its position: using an id again does not move it to the newest end.
  remember_local_session(app->state, "vieja-50");
  EXPECT_EQ(known_ids(), now);
  EXPECT_EQ(saved_ids(), now);
}

TEST_F(Lifecycle, RenameSendsAPatchAndJudgesTheAnswer) {
  EXPECT_EQ(ok("rename_session", {{"id", "20251210_160000_dk03"}, {"title", "Facturas pendientes – diciembre"}}),
            nullptr);
  auto r = agent->requests("PATCH", "/api/sessions/20251210_160000_dk03");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].json(), Json({{"title", "Facturas pendientes – diciembre"}}));
  EXPECT_EQ(r[0].header("Content-Type"), std::optional<std::string>("application/json"));
  // Unlike create and fork, which go to the gateway, a rename is sent to the dashboard.
  EXPECT_EQ(r[0].role, Role::Dashboard);
  EXPECT_EQ(backend->find("20251210_160000_dk03")["title"], "Facturas pendientes – diciembre");

  // From here on the answer decides, not only the status: a 200 with no body is a failure, a 404
  // puts its status and body into the message, and a 401 gets a kind of its own.
  agent->on(Role::Any, "PATCH", "/api/sessions/*", Reply::text("", "application/json", 200));
  Json empty = fails("rename_session", {{"id", "x"}, {"title", "t"}});
  EXPECT_EQ(empty["kind"], "gateway_response") << "an empty 2xx body is not JSON: " << empty.dump();

  agent->on(Role::Any, "PATCH", "/api/sessions/*", Reply::json({{"detail", "Session not found"}}, 404));
  EXPECT_EQ(fails("rename_session", {{"id", "x"}, {"title", "t"}}),
            Json({{"kind", "gateway_response"}, {"message", R"(gateway returned 404: {"detail":"Session not found"})"}}));
  agent->on(Role::Any, "PATCH", "/api/sessions/*", Reply::json({{"detail", "no"}}, 401));
  EXPECT_EQ(fails("rename_session", {{"id", "x"}, {"title", "t"}})["kind"], "unauthorized");
}

TEST_F(Lifecycle, DeleteForgetsEveryCopyOfTheIdAndSavesIt) {
  app->edit_config([](AppConfig& c) {
    // The duplicate is put in through the config, since remembering an id would not create one. A
    // removal that stopped at the first match would leave the second copy behind.
    c.known_local_session_ids = {"20251210_160000_dk03", "otra", "20251210_160000_dk03"};
  });
  EXPECT_EQ(ok("delete_session", {{"id", "20251210_160000_dk03"}}), nullptr);
  EXPECT_EQ(agent->count("DELETE", "/api/sessions/20251210_160000_dk03"), 1u);
  EXPECT_EQ(known_ids(), std::vector<std::string>{"otra"});
  EXPECT_EQ(saved_ids(), std::vector<std::string>{"otra"}) << "the removal reaches the file";

  // A failed delete changes nothing.
  app->edit_config([](AppConfig& c) { c.known_local_session_ids = {"no-existe"}; });
  // The id may be forgotten only once the agent has accepted the delete; otherwise a session that
  // still exists would drop out of the known list.
  EXPECT_EQ(fails("delete_session", {{"id", "no-existe"}})["kind"], "gateway_response");
  EXPECT_EQ(known_ids(), std::vector<std::string>{"no-existe"});
}

TEST_F(Lifecycle, RawListingsShowWhatTheDashboardSaid) {
  Json raw = ok("sesiones_en_crudo");
  EXPECT_EQ(raw["perfil_que_usa_kav"], nullptr);
  EXPECT_EQ(raw["como_lista_kav"]["peticion"], "/api/sessions?limit=3&order=recent&source=desktop");
  EXPECT_EQ(raw["como_lista_kav"]["respuesta"]["sessions"].size(), 3u);
  EXPECT_EQ(raw["y_si_no_hay_ninguna_asi"]["peticion"], "/api/sessions?limit=3&order=recent");
  // The total counts all sessions of the agent, while the listing itself was asked for three at
  // most.
  EXPECT_EQ(raw["y_si_no_hay_ninguna_asi"]["respuesta"]["total"], 6);

  set_current_profile(app->state.gateway, std::string("trabajo"));
  agent->stop();
  // The command still succeeds with the agent stopped: each failed listing is reported inside its
  // own "respuesta", as an object whose single member is the error text.
  raw = ok("sesiones_en_crudo");
  EXPECT_EQ(raw["perfil_que_usa_kav"], "trabajo");
  const std::string error = raw["como_lista_kav"]["respuesta"]["error"];
  EXPECT_EQ(error.rfind("gateway is not reachable: ", 0), 0u) << error;
  EXPECT_EQ(raw["y_si_no_hay_ninguna_asi"]["respuesta"].size(), 1u);
}

}  // namespace
}  // namespace kav::test
