/*
 * Runs the command reemplazar_conversacion_ajena against a fake agent and checks which of three
 * things it does with a session: leave it alone, fork it, or create a new one and delete the old.
 * The helper replace works out the action from the agent's request log and checks the answer and
 * the list of known local sessions along with it. Other tests call the command directly to cover
 * forced calls, sessions already known and refusals by the agent. The sessions are seeded anew for
 * each test, because a replacement changes them.
 */
#include "sesiones_fixture.hpp"

#include <algorithm>

namespace kav::test {
namespace {

class Reemplazar : public SesionesTest {
 protected:
  // The base SetUp must come first, since it creates the backend these sessions are added to.
  void SetUp() override {
    SesionesTest::SetUp();
    for (const char* raw : {
             R"({"id": "sin-fuente", "message_count": 3})",
             R"({"id": "desk-5", "source": "desktop", "message_count": 5, "title": "Presupuesto reforma"})",
             R"({"id": "desk-0", "source": "desktop", "message_count": 0})",
             R"({"id": "tele-3", "source": "telegram", "message_count": 3})",
             R"({"id": "tele-0", "source": "telegram", "message_count": 0})",
             R"({"id": "api-0", "source": "api_server", "message_count": 0})",
             R"({"id": "fraccion", "source": "desktop", "message_count": 2.5})",
             R"({"id": "negativo", "source": "desktop", "message_count": -1})",
             R"({"id": "mayuscula", "source": "Desktop", "message_count": 5})",
             R"({"id": "fuente-numero", "source": 7, "message_count": 0})",
         }) {
      Json s = Json::parse(raw);
      s["started_at"] = 1765000000.0;
      backend->add(s);
    }
  }
  // None is a null answer with neither a fork nor a create request sent.
  enum class Action { None, Fork, Create };
  // The session is not one this desktop made (those are never replaced unless forced); a
  // forced call starts from it being known, so that its removal shows.
  Action replace(const std::string& id, bool forzar = false) {
    app->edit_config([&](AppConfig& c) {
      c.known_local_session_ids.clear();
      if (forzar) c.known_local_session_ids = {id};
    });
    // Cleared before the call and not after it, so the counts below belong to this call alone and
    // a test can still read its requests once replace returns.
    agent->clear_log();
    Json args = {{"sessionId", id}};
    if (forzar) args["forzar"] = true;
    Json answer = ok("reemplazar_conversacion_ajena", args);
    const bool forked = agent->count("POST", "/api/sessions/" + id + "/fork") == 1;
    const bool created = agent->count("POST", "/api/sessions") == 1;
    const bool deleted = agent->count("DELETE", "/api/sessions/" + id) == 1;
    auto known = app->config().known_local_session_ids;
    if (!forked && !created) {
      EXPECT_EQ(answer, nullptr) << id;
      EXPECT_FALSE(deleted) << id;
      // When nothing is replaced the known list must stay as it was set above: the id itself if
      // forced, otherwise empty.
      EXPECT_EQ(known, forzar ? std::vector<std::string>{id} : std::vector<std::string>{}) << id;
      return Action::None;
    }
    EXPECT_NE(answer["id"], id);
    EXPECT_EQ(deleted, created) << id << ": the old session is deleted only after a create";
    // The new id must be the only one known. An unforced call starts from an empty list, so this
    // shows the id being added; a forced one shows it taking the old id's place.
    EXPECT_EQ(known, std::vector<std::string>{answer["id"].get<std::string>()}) << id;
    return forked ? Action::Fork : Action::Create;
  }
};

// A desktop session is forked if it has messages and recreated if it has none; 2.5 and -1 count as
// none. A telegram session is recreated only when empty. A missing or non-text source, api_server
// and "Desktop" with a capital are left alone whatever their count.
TEST_F(Reemplazar, DecidesBySourceAndMessages) {
  struct Case {
    const char* id;
    Action action;
  } cases[] = {
      {"sin-fuente", Action::None}, {"desk-5", Action::Fork},      {"desk-0", Action::Create},
      {"tele-3", Action::None},     {"tele-0", Action::Create},    {"api-0", Action::None},
      {"fraccion", Action::Create}, {"negativo", Action::Create},  {"mayuscula", Action::None},
      {"fuente-numero", Action::None},
  };
  for (const auto& c : cases) EXPECT_EQ(replace(c.id), c.action) << c.id;
  EXPECT_TRUE(backend->find("desk-5").is_object()) << "a forked session stays on the server";
  EXPECT_TRUE(backend->find("desk-0").is_null());
}

TEST_F(Reemplazar, ForkAnswerIsTheNewSession) {
  Json answer = ok("reemplazar_conversacion_ajena", {{"sessionId", "desk-5"}});
  EXPECT_EQ(answer["title"], "Presupuesto reforma");
  EXPECT_EQ(answer["source"], "desktop");
}

// The same desk-0 is recreated under the fixture's usual version, so the version alone makes the
// difference here.
TEST_F(Reemplazar, AnOlderGatewayIsLeftAloneUnlessForced) {
  set_gateway_version("0.21.3");
  EXPECT_EQ(replace("desk-0"), Action::None);
  EXPECT_EQ(agent->requests().size(), 1u) << "only the version probe";
  EXPECT_EQ(agent->requests()[0].path, "/v1/health");

  EXPECT_EQ(replace("desk-0", true), Action::Create);
  // Forced once, the connection counts as current from then on: creates send no source.
  EXPECT_EQ(agent->requests("POST", "/api/sessions")[0].body, "{}");
  agent->clear_log();
  ok("create_session");
  EXPECT_EQ(agent->count("GET", "/v1/health"), 0u);
  EXPECT_EQ(agent->requests("POST", "/api/sessions")[0].body, "{}");
}

// The create comes before the delete, so a refused create must leave both the old session and its
// entry in the known list untouched.
TEST_F(Reemplazar, FailuresLeaveTheOldSessionKnown) {
  app->edit_config([](AppConfig& c) { c.known_local_session_ids = {"desk-0"}; });
  agent->on(Role::Any, "POST", "/api/sessions", Reply::json({{"detail", "quota"}}, 429));
  EXPECT_EQ(fails("reemplazar_conversacion_ajena", {{"sessionId", "desk-0"}, {"forzar", true}}),
            Json({{"kind", "gateway_response"}, {"message", R"(gateway returned 429: {"detail":"quota"})"}}));
  EXPECT_EQ(agent->count("DELETE", "/api/sessions/desk-0"), 0u);
  EXPECT_EQ(app->config().known_local_session_ids, std::vector<std::string>{"desk-0"});

  EXPECT_EQ(fails("reemplazar_conversacion_ajena", {{"sessionId", "no-existe"}})["kind"], "gateway_response");
}

// A conversation this desktop created or forked is its own: a send never forks or recreates
// it, whatever its source and messages, and nothing is asked of the agent; only the forced
// path after the agent refused it replaces it.
TEST_F(Reemplazar, AConversationMadeHereIsNeverReplacedUnlessForced) {
  // Unforced and not known, these three would be forked, recreated and recreated, so the null
  // answers below come from the known list alone.
  app->edit_config([](AppConfig& c) { c.known_local_session_ids = {"desk-5", "desk-0", "tele-0"}; });
  agent->clear_log();
  for (const char* id : {"desk-5", "desk-0", "tele-0"})
    EXPECT_EQ(ok("reemplazar_conversacion_ajena", {{"sessionId", id}}), nullptr) << id;
  // The text after << is evaluated only on failure, when the log has at least one request, so
  // front() is not reached on an empty log.
  EXPECT_TRUE(agent->requests().empty()) << agent->requests().front().target();
  EXPECT_EQ(app->config().known_local_session_ids, (std::vector<std::string>{"desk-5", "desk-0", "tele-0"}));

  Json forked = ok("reemplazar_conversacion_ajena", {{"sessionId", "desk-5"}, {"forzar", true}});
  EXPECT_EQ(agent->count("POST", "/api/sessions/desk-5/fork"), 1u);
  auto known = app->config().known_local_session_ids;
  EXPECT_EQ(std::count(known.begin(), known.end(), "desk-5"), 0);
  EXPECT_EQ(std::count(known.begin(), known.end(), forked["id"].get<std::string>()), 1);
}

// The refused delete still counts as sent in the log, so the checks inside replace hold, including
// that the new id has taken over.
TEST_F(Reemplazar, AFailedDeleteAfterACreateStillAnswersTheNewSession) {
  agent->on(Role::Any, "DELETE", "/api/sessions/*", Reply::json({{"detail", "locked"}}, 409));
  EXPECT_EQ(replace("tele-0"), Action::Create);
}

}  // namespace
}  // namespace kav::test
