// The agent's catalogue and memory: the paths and bodies each command sends, the scope and
// action checks that refuse before any request, the read-only skills text, and the
// encoding of ids and of the session search query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "agent_command_test.hpp"
#include "commands/extensions.hpp"
#include "commands/memory.hpp"
#include "commands/skills.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_catalog.hpp"
#include "core/command_error.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

// Runs the catalogue and memory commands through a Dispatcher against a fake agent, then checks
// both ends: what the caller gets back and what the agent recorded as received. A command that
// should succeed goes through ok, one that should be rejected through fails, and last gives the
// request it caused, so it has to be read before the next command runs. Each test gets its own
// agent, so installs, saved memory and replaced routes do not leak into another. Calling on() for
// a route puts a fixed reply in place of the fake's own answer. The CatalogoRutas tests call the
// path builders directly and need no agent.
class CatalogoTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    // The order matters: the app takes a raw pointer to the agent and the dispatcher is built on
    // the app's state, so each has to exist before the next.
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    // The returned backend is the state behind these routes. Tests change its flags to make the
    // server behave differently, holding its mutex while they do.
    backend = install_catalogo_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_extensions_commands(*dispatcher);
    register_skills_commands(*dispatcher);
    register_memory_commands(*dispatcher);
  }
  // Requests that reached the catalogue or memory routes.
  std::size_t v1_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      for (const char* prefix : {"/v1/plugins", "/v1/extensions", "/v1/skills", "/v1/toolsets", "/v1/memory"})
        if (r.path.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  RecordedRequest last() const {
    // Works on a copy, so the returned request stays valid while later commands add to the log. A
    // function that returns a value cannot use ASSERT, hence the empty record when nothing was
    // sent.
    auto all = agent->requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }

  std::shared_ptr<FakeCatalogoBackend> backend;
};

// The HTTP status a "gateway_response" rejection reports in its message (0 for others).
int status_of(const Json& rejection) {
  // The type is checked first because value() works only on objects.
  if (!rejection.is_object() || rejection.value("kind", "") != "gateway_response") return 0;
  const std::string message = rejection.value("message", "");
  const std::string prefix = "gateway returned ";
  if (message.rfind(prefix, 0) != 0) return 0;
  // atoi stops at the first character that is not a digit, so whatever follows the number in the
  // message does not matter.
  return std::atoi(message.c_str() + prefix.size());
}

TEST(CatalogoRutas, SkillActionsAndMemoryScopesAreCheckedExactly) {
  EXPECT_EQ(ruta_accion_skill("resumen", "enable"), "/v1/skills/resumen/enable");
  EXPECT_EQ(ruta_accion_skill("resumen", "load"), "/v1/skills/resumen/load");
  // The context scope is the one whose path differs from its name. It can only be read: the
  // writing function refuses it in the table below.
  EXPECT_EQ(ruta_memoria_lectura("context"), "/v1/memory/context-inspector");
  EXPECT_EQ(ruta_memoria_lectura("user"), "/v1/memory/user");
  EXPECT_EQ(ruta_memoria_escritura("agent"), "/v1/memory/agent");

  struct Refused {
    std::string text;
    std::function<void()> call;
  } refused[] = {
      {"unknown skill action: Enable", [] { ruta_accion_skill("x", "Enable"); }},
      {"unknown skill action: ", [] { ruta_accion_skill("x", ""); }},
      {"unknown skill action: enable ", [] { ruta_accion_skill("x", "enable "); }},
      {"unknown skill action: uninstall", [] { ruta_accion_skill("x", "uninstall"); }},
      {"unknown memory scope: User", [] { ruta_memoria_lectura("User"); }},
      {"unknown memory scope: ", [] { ruta_memoria_lectura(""); }},
      {"unknown memory scope: context", [] { ruta_memoria_escritura("context"); }},
      {"unknown memory scope: session", [] { ruta_memoria_escritura("session"); }},
  };
  for (const auto& c : refused) {
    try {
      c.call();
      // ADD_FAILURE does not leave the test, so one accepted value does not hide the rows after
      // it.
      ADD_FAILURE() << "accepted, expected " << c.text;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidConfig) << c.text;
      // The detail is the bare text. The message that reaches a caller puts "invalid
      // configuration: " in front of it.
      EXPECT_EQ(e.detail(), c.text);
    }
  }
}

TEST(CatalogoRutas, TheSearchQueryIsPercentEncodedByteByByte) {
  struct Case {
    const char* query;
    const char* path;
  } cases[] = {
      {"año 2024?", "/v1/memory/session-search?q=a%C3%B1o%202024%3F"},
      {"", "/v1/memory/session-search?q="},
      {"a+b&c=d#e/f", "/v1/memory/session-search?q=a%2Bb%26c%3Dd%23e%2Ff"},
      {"Az09-._~", "/v1/memory/session-search?q=Az09-._~"},
      {"100%", "/v1/memory/session-search?q=100%25"},
      {"\xE2\x82\xAC\n", "/v1/memory/session-search?q=%E2%82%AC%0A"},
  };
  // Letters, digits and - . _ ~ stay; each other byte becomes a percent sign and two upper-case
  // hex digits. So ñ gives two groups, the euro sign three, and a blank is %20, not the plus of
  // form encoding. The percent sign is escaped too, so 100% reads back unchanged.
  for (const auto& c : cases) EXPECT_EQ(ruta_busqueda_sesiones(c.query), c.path) << c.query;
}

TEST_F(CatalogoTest, ListsPassTheGatewaysAnswerThroughWithTheApiKey) {
  struct Case {
    const char* command;
    const char* path;
  } cases[] = {{"list_plugins", "/v1/plugins"},     {"list_extensions", "/v1/extensions"},
               {"list_hub_extensions", "/v1/extensions/hub"}, {"list_skills", "/v1/skills"},
               {"list_toolsets", "/v1/toolsets"}};
  for (const auto& c : cases) {
    const Json answer = ok(c.command);
    // Read straight after the command, so the newest entry in the log is the request this command
    // sent.
    const RecordedRequest r = last();
    EXPECT_EQ(r.method, "GET") << c.command;
    EXPECT_EQ(r.target(), c.path) << c.command;
    EXPECT_EQ(r.role, Role::Gateway) << c.command;
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kFakeApiKey) << c.command;
    EXPECT_FALSE(answer.is_null()) << c.command;
  }
  // Entries keep exactly the members the server wrote, optional ones left out included.
  const Json plugins = ok("list_plugins")["plugins"];
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0]["version"], "1.4.0");
  EXPECT_FALSE(plugins[1].contains("version"));
  EXPECT_TRUE(ok("list_toolsets").is_array()) << "a bare array answer stays an array";

  // The added member is unknown to the client and still has to come back, which shows that the
  // answer is passed on and not rebuilt from known fields.
  agent->on(Role::Gateway, "GET", "/v1/skills", Reply::json({{"skills", Json::array()}, {"extra", {1, "x"}}}));
  EXPECT_EQ(ok("list_skills"), (Json{{"skills", Json::array()}, {"extra", {1, "x"}}}));
}

TEST_F(CatalogoTest, TogglePluginPostsAnEmptyObjectAndAnswersNull) {
  // The enabled argument picks the last path segment, enable or disable, and is not repeated in
  // the body.
  EXPECT_EQ(ok("toggle_plugin", {{"id", "mail"}, {"enabled", false}}), nullptr)
      << "the server's answer body is not passed on";
  RecordedRequest r = last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/plugins/mail/disable");
  EXPECT_EQ(r.body, "{}");
  // Listing again proves that the server's own state changed, beyond the request having the right
  // form.
  EXPECT_EQ(ok("list_plugins")["plugins"][0]["enabled"], false);

  EXPECT_EQ(ok("toggle_plugin", {{"id", "calendar"}, {"enabled", true}}), nullptr);
  EXPECT_EQ(last().path, "/v1/plugins/calendar/enable");
  EXPECT_EQ(ok("list_plugins")["plugins"][1]["enabled"], true);

  // A plain success without a body is a success too; an HTML page on 200 is not.
  agent->on(Role::Gateway, "POST", "/v1/plugins/mail/enable", Reply::status_only(204));
  EXPECT_EQ(ok("toggle_plugin", {{"id", "mail"}, {"enabled", true}}), nullptr);
  agent->on(Role::Gateway, "POST", "/v1/plugins/mail/enable", Reply::text("<html>login</html>", "text/html"));
  fails("toggle_plugin", {{"id", "mail"}, {"enabled", true}});

  // The replaced route covers only the mail plugin, so this id still reaches the fake's own
  // handler, which does not know it.
  const Json e = fails("toggle_plugin", {{"id", "nada"}, {"enabled", true}});
  EXPECT_EQ(e["kind"], "gateway_response");
  EXPECT_EQ(status_of(e), 404);
}

TEST_F(CatalogoTest, InstallsSendTheIdAndTheOptionsOrNull) {
  struct Case {
    const char* command;
    const char* path;
    const char* id;
  } cases[] = {{"install_plugin", "/v1/plugins/install", "weather"},
               {"install_hub_extension", "/v1/extensions/hub/install", "notion"}};
  for (const auto& c : cases) {
    agent->on(Role::Gateway, "POST", c.path, Reply::json({{"installed", c.id}}));
    // An absent body and an explicit null both have to arrive as options null; an object, an array
    // and a plain string have to arrive unchanged. The braces around 1 and "dos" make an array,
    // those around the pair with "a" an object.
    const Json variants[] = {Json::object(), Json{{"body", nullptr}}, Json{{"body", {{"a", 1}}}},
                             Json{{"body", {1, "dos"}}}, Json{{"body", "texto"}}};
    // Taken by value because the id is added to the arguments, while the variants themselves are
    // constant.
    for (Json args : variants) {
      const Json expected_options = args.contains("body") ? args["body"] : Json(nullptr);
      args["id"] = c.id;
      EXPECT_EQ(ok(c.command, args), (Json{{"installed", c.id}}));
      const RecordedRequest r = last();
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.json(), (Json{{"id", c.id}, {"options", expected_options}})) << c.command << " " << args.dump();
      EXPECT_EQ(r.body.rfind("{\"id\":", 0), 0u) << "id goes first: " << r.body;
    }
  }
}

TEST_F(CatalogoTest, InstallsAgainstTheServersStore) {
  EXPECT_EQ(ok("install_plugin", {{"id", "weather"}, {"body", {{"units", "metric"}}}})["installed"]["options"],
            (Json{{"units", "metric"}}));
  // Two plugins were there before, so three means that the install was stored. Installing the same
  // id again is then a conflict, 409, as it is for the files extension, which was there from the
  // start.
  EXPECT_EQ(ok("list_plugins")["plugins"].size(), 3u);
  EXPECT_EQ(status_of(fails("install_plugin", {{"id", "weather"}})), 409);

  ok("install_hub_extension", {{"id", "notion"}});
  EXPECT_EQ(ok("list_extensions")["extensions"].back()["id"], "notion");
  EXPECT_EQ(status_of(fails("install_hub_extension", {{"id", "files"}})), 409);

  {
    // The lock ends with the block, before the command runs, so the agent is free to take the
    // mutex while it answers.
    std::lock_guard l(backend->mu);
    backend->hub_absent = true;
  }
  const Json e = fails("list_hub_extensions");
  EXPECT_EQ(e["kind"], "gateway_response") << "only skill actions replace a 404";
  EXPECT_EQ(status_of(e), 404);
}

TEST_F(CatalogoTest, ExtensionDetailAndTestUseTheIdAsOneSegment) {
  EXPECT_EQ(ok("extension_detail", {{"id", "files"}})["config"]["transport"], "stdio");
  EXPECT_EQ(last().path, "/v1/extensions/files");
  EXPECT_EQ(ok("test_extension", {{"id", "files"}}), (Json{{"ok", true}, {"tools", 2}}));
  EXPECT_EQ(last().body, "{}");
  // A test that ran and failed arrives as a normal answer with ok false; only a failed request is
  // a rejection.
  EXPECT_EQ(ok("test_extension", {{"id", "crm"}})["ok"], false) << "a failed test is the server's answer, not an error";

  // An id never reaches another route: "/", "?", "#" and "%" stay inside the segment.
  struct Case {
    const char* id;
    const char* target;
  } cases[] = {{"../plugins", "/v1/extensions/..%2Fplugins/test"},
               {"hub/install", "/v1/extensions/hub%2Finstall/test"},
               {"a?b#c", "/v1/extensions/a%3Fb%23c/test"},
               {"50%", "/v1/extensions/50%25/test"}};
  // The log is emptied first, so a size of one shows that a single request went out. The command
  // still fails because no extension has such an id.
  for (const auto& c : cases) {
    agent->clear_log();
    fails("test_extension", {{"id", c.id}});
    ASSERT_EQ(agent->requests().size(), 1u) << c.id;
    EXPECT_EQ(agent->requests()[0].target(), c.target);
  }
  // Escaping cannot help with these ids: dots are never percent-encoded, so . and .. could be
  // resolved as path steps, and an empty id would leave no segment at all. They are refused before
  // anything is sent.
  for (const char* id : {"", ".", ".."}) {
    agent->clear_log();
    EXPECT_EQ(fails("extension_detail", {{"id", id}})["kind"], "invalid_config") << id;
    EXPECT_EQ(fails("toggle_plugin", {{"id", id}, {"enabled", true}})["kind"], "invalid_config") << id;
    EXPECT_EQ(fails("skill_action", {{"id", id}, {"action", "load"}})["kind"], "invalid_config") << id;
    // The log was emptied at the top of the loop, so this one count covers the three commands
    // above.
    EXPECT_EQ(v1_requests(), 0u) << id;
  }
}

TEST_F(CatalogoTest, SkillActionsReachTheServer) {
  // The actions add up on the same skill, so their order decides the final state read below:
  // disable comes after enable and leaves it off, while install and load set their own flags.
  for (const char* action : {"enable", "disable", "install", "load"}) {
    const Json answer = ok("skill_action", {{"id", "facturas"}, {"action", action}});
    EXPECT_EQ(answer["skill"]["id"], "facturas");
    const RecordedRequest r = last();
    EXPECT_EQ(r.path, std::string("/v1/skills/facturas/") + action);
    EXPECT_EQ(r.body, "{}");
  }
  const Json skill = ok("list_skills")["skills"][1];
  EXPECT_EQ(skill["enabled"], false);
  EXPECT_EQ(skill["installed"], true);
  EXPECT_EQ(skill["loaded"], true);
}

TEST_F(CatalogoTest, ASkillActionOnAReadOnlyBuildGetsTheFixedText) {
  {
    std::lock_guard l(backend->mu);
    backend->skills_read_only = true;
  }
  // The caller gets the kind internal and not gateway_response, so it sees this explanation in
  // place of a bare status.
  const Json e = fails("skill_action", {{"id", "resumen"}, {"action", "disable"}});
  EXPECT_EQ(e["kind"], "internal");
  EXPECT_EQ(e["message"],
            "internal error: This Ostrel gateway build does not expose skill mutations (`/v1/skills` is read-only). "
            "See `GET /v1/capabilities` for the supported surface.");
  EXPECT_EQ(ok("list_skills")["skills"].size(), 2u) << "reading still works";

  // Every other failure passes unchanged.
  struct Case {
    Reply reply;
    const char* kind;
    // Zero in the last row is what status_of gives for a kind other than gateway_response, not a
    // status from the server.
    int status;
  } cases[] = {{Reply::json({{"error", "boom"}}, 500), "gateway_response", 500},
               {Reply::json({{"detail", "unknown skill"}}, 422), "gateway_response", 422},
               {Reply::status_only(401), "unauthorized", 0}};
  for (const auto& c : cases) {
    // Replacing the route in each round also gets past the read-only state set above, so the reply
    // of the row decides the result.
    agent->on(Role::Gateway, "POST", "/v1/skills/resumen/load", c.reply);
    const Json f = fails("skill_action", {{"id", "resumen"}, {"action", "load"}});
    EXPECT_EQ(f["kind"], c.kind) << c.status;
    EXPECT_EQ(status_of(f), c.status);
  }
}

TEST_F(CatalogoTest, RefusedActionsAndScopesSendNothing) {
  struct Case {
    const char* command;
    Json args;
    const char* message;
  } cases[] = {
      {"skill_action", {{"id", "resumen"}, {"action", "Enable"}}, "unknown skill action: Enable"},
      {"skill_action", {{"id", "resumen"}, {"action", "LOAD"}}, "unknown skill action: LOAD"},
      {"get_memory", {{"scope", "Agent"}}, "unknown memory scope: Agent"},
      {"get_memory", {{"scope", ""}}, "unknown memory scope: "},
      {"update_memory", {{"scope", "context"}, {"body", {{"a", 1}}}}, "unknown memory scope: context"},
      {"update_memory", {{"scope", "users"}, {"body", nullptr}}, "unknown memory scope: users"},
  };
  for (const auto& c : cases) {
    const Json e = fails(c.command, c.args);
    // The kind and the full message are those of the path builders' error, so the refusal reaches
    // the caller unchanged. An empty scope is refused here, although a missing or null one means
    // the agent's memory.
    EXPECT_EQ(e["kind"], "invalid_config") << c.message;
    EXPECT_EQ(e["message"], std::string("invalid configuration: ") + c.message);
  }
  // Arguments of the wrong kind are the argument reader's refusal.
  for (const auto& [command, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"update_memory", {{"body", {{"a", 1}}}}},
           {"update_memory", {{"scope", "agent"}}},
           {"get_memory", {{"scope", 3}}},
           {"toggle_plugin", {{"id", "mail"}, {"enabled", "false"}}},
           {"install_plugin", {{"body", {{"a", 1}}}}},
           {"session_search", Json::object()}})
    fails(command, args);
  // Nothing empties the log between the two loops, so zero covers the unknown names and the badly
  // formed arguments together.
  EXPECT_EQ(v1_requests(), 0u);
}

TEST_F(CatalogoTest, MemoryIsReadAndWrittenByScope) {
  EXPECT_EQ(ok("get_memory"), (Json{{"scope", "agent"}, {"entries", Json::array()}}));
  EXPECT_EQ(last().path, "/v1/memory/agent") << "no scope reads the agent's memory";
  ok("get_memory", {{"scope", nullptr}});
  EXPECT_EQ(last().path, "/v1/memory/agent");
  EXPECT_EQ(ok("get_memory", {{"scope", "user"}})["entries"][0], "Prefiere respuestas breves");

  // The null member is there on purpose: it has to survive both saving and reading back, so nulls
  // may not be dropped from the document.
  const Json doc = {{"entries", {"Trabaja en Bilbao", "Usa euros"}}, {"nota", nullptr}};
  EXPECT_EQ(ok("update_memory", {{"scope", "agent"}, {"body", doc}}), (Json{{"saved", true}, {"scope", "agent"}}));
  const RecordedRequest w = last();
  EXPECT_EQ(w.path, "/v1/memory/agent");
  EXPECT_EQ(w.json(), doc) << "the body goes as the page sent it";
  EXPECT_EQ(ok("get_memory", {{"scope", "agent"}}), doc);

  // The inspector's answer combines both memories, so the document just saved for the agent
  // appears in it next to the user's entries.
  const Json inspector = ok("get_memory", {{"scope", "context"}});
  EXPECT_EQ(last().path, "/v1/memory/context-inspector");
  EXPECT_EQ(inspector["agent"], doc);
  EXPECT_EQ(inspector["user"]["entries"].size(), 1u);

  // A null body is sent as null; this server refuses it and says so.
  const Json e = fails("update_memory", {{"scope", "user"}, {"body", nullptr}});
  // The refused request was still sent and is therefore the newest in the log, with the four
  // letters null as its body.
  EXPECT_EQ(last().body, "null");
  EXPECT_EQ(status_of(e), 422);
  EXPECT_EQ(ok("get_memory", {{"scope", "user"}})["entries"].size(), 1u) << "nothing lost on a refusal";
}

TEST_F(CatalogoTest, SessionSearchSendsTheEncodedQuery) {
  const Json hits = ok("session_search", {{"query", "año 2024?"}});
  const RecordedRequest r = last();
  EXPECT_EQ(r.path, "/v1/memory/session-search");
  // The recorded query has no question mark; target() puts path and query together again.
  EXPECT_EQ(r.query, "q=a%C3%B1o%202024%3F");
  EXPECT_EQ(hits["query"], "año 2024?") << "the server reads back the text that was typed";
  ASSERT_EQ(hits["results"].size(), 1u);
  EXPECT_EQ(hits["results"][0]["id"], "s1");

  EXPECT_EQ(ok("session_search", {{"query", ""}})["results"], Json::array());
  EXPECT_EQ(last().target(), "/v1/memory/session-search?q=");
  // Left as it is, the ampersand would start a second q parameter. Encoded, the whole text is one
  // search term, which matches nothing.
  EXPECT_EQ(ok("session_search", {{"query", "a&q=facturas"}})["results"], Json::array())
      << "an ampersand cannot add a parameter";
}

TEST_F(CatalogoTest, TransportFailuresRejectUnchanged) {
  // An HTML page with an error status still reports that status, so the page does not hide the
  // 502.
  agent->on(Role::Gateway, "GET", "/v1/toolsets", Reply::text("<html>proxy</html>", "text/html", 502));
  EXPECT_EQ(status_of(fails("list_toolsets")), 502);
  // Has to come last, since nothing answers afterwards. The kind changes because there is no
  // longer any response that could carry a status.
  agent->stop();
  for (const char* command : {"list_skills", "list_extensions"})
    EXPECT_EQ(fails(command)["kind"], "gateway_unreachable") << command;
}

}  // namespace
}  // namespace kav::test
