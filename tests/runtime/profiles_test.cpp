// Profiles: the list with its fallbacks and the soul-name rule, and the four commands.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/profiles.hpp"
#include "fake_agent_runtime.hpp"
#include "core/config_store.hpp"
#include "runtime_fixture.hpp"

namespace kav::test {
namespace {

// The conversion functions are tested first, each fed a table of inputs, and then the commands are
// called by name through the dispatcher. Expected records are built as JSON by a small helper and
// compared with the profile_to_json form of the result. The command tests follow one order:
// register answers on the fake agent, call the command, then check the reply and often the
// requests the agent recorded. The last test replaces the fixed answers with a backend that keeps
// state, so that one command's effect shows up in the next one's answer.
Json as_json(const std::vector<Profile>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back(profile_to_json(p));
  return out;
}

// The path defaults to a JSON null that is still stored under its key, so the comparisons also
// demand that a profile without a path carries an explicit null instead of dropping the member.
Json profile(std::string id, std::string name, bool active, bool is_default, Json path = nullptr) {
  return {{"id", id}, {"name", name}, {"active", active}, {"is_default", is_default}, {"path", path}};
}

TEST(SoulName, Table) {
  struct Case {
    const char* soul;
    std::optional<std::string> name;
  };
  // Two kinds of line can give the name: the label, or a heading of one hash and a blank. The
  // headings "Soul" and "Personalidad" and an empty heading are passed over, so the second row
  // ends at "Kora". Indented lines, a hash without a blank, a double hash and a lower-case label
  // do not count. The value is trimmed of tabs, a carriage return and also non-ASCII blanks such
  // as U+00A0 and U+3000.
  const std::vector<Case> cases = {
      {"# Soul\nNombre del Agente: Lía\n", "Lía"},
      {"# Soul\n# Personalidad\n#   \n# Kora\n", "Kora"},
      {"Nombre del Agente:   \n# Vega", "Vega"},  // an empty value does not stop the search
      {"Nombre del Agente:\tNoa\r\n", "Noa"},
      {"  # Indentada\n   Nombre del Agente: X", std::nullopt},
      {"#Sin blanco\n## Dos\nnombre del agente: y", std::nullopt},
      {"# Soul\n# Personalidad", std::nullopt},
      {"", std::nullopt},
      {"# Último sin salto", "Último sin salto"},
      {"# \u00a0Nube\u3000\n", "Nube"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_name_from_soul(c.soul), c.name) << c.soul;
}

TEST(Capitalise, FullUnicodeMapping) {
  EXPECT_EQ(capitalise_first("ventas"), "Ventas");
  EXPECT_EQ(capitalise_first("ñandú"), "Ñandú");
  // One character may become two: the sharp s maps to "SS", so the result can have more letters
  // than the input and cannot be written back in place.
  EXPECT_EQ(capitalise_first("ßeta"), "SSeta");
  EXPECT_EQ(capitalise_first("1abc"), "1abc");
  EXPECT_EQ(capitalise_first(""), "");
}

TEST(ProfileListEntry, Table) {
  // Counts calls to the soul source, because in the real command each call costs a request to the
  // dashboard.
  int soul_asked = 0;
  auto soul = [&]() -> std::optional<std::string> {
    ++soul_asked;
    return "Lía";
  };
  struct Case {
    Json entry;
    Json expected;  // null: skipped
  };
  // The id comes from "id", or from "name" if there is no "id". The first display member present
  // settles the name even when it is blank or not a string: a display_name of two blanks gives
  // "X", not the label "Etiqueta". A usable one is kept with its blanks. Without a usable one the
  // id is capitalised, except that "default" asks the soul. A boolean gateway_running decides
  // "active"; otherwise it follows the default flag. Values of the wrong type count as absent for
  // the flags and the path.
  const std::vector<Case> cases = {
      {{{"id", "ventas"}}, profile("ventas", "Ventas", false, false)},
      {{{"name", "ventas"}, {"path", "/p"}}, profile("ventas", "Ventas", false, false, "/p")},
      {{{"id", 7}, {"name", "siete"}}, nullptr},  // "id" decides even when unusable
      {{{"name", 7}}, nullptr},
      {"default", nullptr},
      {{{"id", "x"}, {"display_name", "  "}, {"label", "Etiqueta"}}, profile("x", "X", false, false)},
      {{{"id", "x"}, {"label", "  Etiqueta "}}, profile("x", "  Etiqueta ", false, false)},
      {{{"id", "x"}, {"title", 3}}, profile("x", "X", false, false)},
      {{{"id", ""}}, profile("", "", false, false)},
      {{{"id", "default"}}, profile("default", "Lía", true, true)},
      {{{"id", "default"}, {"display_name", "Casa"}}, profile("default", "Casa", true, true)},
      {{{"id", "d"}, {"gateway_running", false}, {"is_default", true}}, profile("d", "D", false, true)},
      {{{"id", "d"}, {"is_default", true}}, profile("d", "D", true, true)},
      {{{"id", "default"}, {"is_default", "yes"}, {"gateway_running", 1}}, profile("default", "Lía", true, true)},
      {{{"id", "x"}, {"path", 5}}, profile("x", "X", false, false)},
  };
  for (const auto& c : cases) {
    auto p = profile_from_list_entry(c.entry, soul);
    if (c.expected.is_null()) {
      EXPECT_FALSE(p) << c.entry.dump();
    } else {
      // The fatal check has to come before the dereference below, since reading an empty optional
      // is undefined behaviour.
      ASSERT_TRUE(p) << c.entry.dump();
      EXPECT_EQ(profile_to_json(*p), c.expected) << c.entry.dump();
    }
  }
  // The two calls come from the bare "default" entry and from the one with the unusable flags.
  // "Casa" needs no call, and neither does "d", although it is marked as default: the id decides,
  // not the flag.
  EXPECT_EQ(soul_asked, 2);  // only for "default" entries without a display member
}

TEST(ProfileListEntry, SoulWithoutNameGivesPrincipal) {
  // With no name in the soul, the fixed name is used instead of the capitalised id, which would be
  // "Default".
  auto p = profile_from_list_entry({{"id", "default"}}, [] { return std::optional<std::string>(); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Principal");
}

TEST(ProfileStatusEntry, Table) {
  struct Case {
    Json entry;
    Json expected;
  };
  // Status entries follow other rules than list entries. A bare string is accepted and
  // capitalised, with "default" becoming "Principal", while an object's id is used as it stands.
  // Only display_name and then name are looked at, not label or title, and the first one present
  // decides: a display_name of 1 gives "x", not "Equis". There is no soul source to ask here.
  const std::vector<Case> cases = {
      {"default", profile("default", "Principal", true, true)},
      {"ventas", profile("ventas", "Ventas", false, false)},
      {"", profile("", "", false, false)},
      {{{"id", "default"}}, profile("default", "default", true, true)},
      {{{"name", "ops"}}, profile("ops", "ops", false, false)},
      {{{"id", "x"}, {"display_name", " "}, {"name", "Equis"}}, profile("x", " ", false, false)},
      {{{"id", "x"}, {"display_name", 1}, {"name", "Equis"}}, profile("x", "x", false, false)},
      {{{"id", "x"}, {"label", "L"}, {"title", "T"}}, profile("x", "x", false, false)},
      {{{"id", "x"}, {"gateway_running", true}, {"is_default", true}, {"path", "/h"}},
       profile("x", "x", true, true, "/h")},
      {{{"id", 3}}, nullptr},
      {42, nullptr},
  };
  for (const auto& c : cases) {
    auto p = profile_from_status_entry(c.entry);
    if (c.expected.is_null()) {
      EXPECT_FALSE(p) << c.entry.dump();
    } else {
      ASSERT_TRUE(p) << c.entry.dump();
      EXPECT_EQ(profile_to_json(*p), c.expected) << c.entry.dump();
    }
  }
}

TEST(CreateAnswer, FillsWhatTheAnswerLacks) {
  EXPECT_EQ(profile_to_json(profile_from_create_answer(Json::object(), "nuevo")), profile("nuevo", "nuevo", false, false));
  EXPECT_EQ(profile_to_json(profile_from_create_answer(Json::array(), "nuevo")), profile("nuevo", "nuevo", false, false));
  // The answer's name also serves as the id when there is no "id", ahead of the requested "nuevo".
  // Its "active" is ignored: a profile just created is reported as inactive.
  EXPECT_EQ(profile_to_json(profile_from_create_answer({{"name", "n2"}, {"path", "/x"}, {"active", true}}, "nuevo")),
            profile("n2", "n2", false, false, "/x"));
  // An "id" of the wrong type does not fall through to the answer's name. The id becomes the
  // requested "nuevo" while the name stays "n2".
  EXPECT_EQ(profile_to_json(profile_from_create_answer({{"id", 5}, {"name", "n2"}}, "nuevo")),
            profile("nuevo", "n2", false, false));
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and configuration do
// not carry over from one test to the next.
class ProfilesTest : public RuntimeFixture {};

TEST_F(ProfilesTest, ListComesFromTheProfileList) {
  agent.on(Role::Dashboard, "GET", "/api/profiles",
           test::Reply::json({{"profiles", Json::array({{{"id", "default"}, {"gateway_running", true}},
                                                        {{"id", "ventas"}, {"display_name", "Ventas y más"}}})}}));
  // This route is needed because the "default" entry above has no display member, which sends the
  // command to the soul for its name.
  agent.on(Role::Dashboard, "GET", "/api/profiles/default/soul",
           test::Reply::json({{"content", "# Soul\nNombre del Agente: Lía\n"}}));

  kav::Reply r = call("list_profiles");

  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json::array({profile("default", "Lía", true, true), profile("ventas", "Ventas y más", false, false)}));
  // A list with usable entries ends the search, so the status fallback must not cost a request.
  EXPECT_EQ(agent.count("GET", "/api/status"), 0u);
  auto list = agent.requests("GET", "/api/profiles");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].header("Cookie"), std::string(kFakeSessionCookie));
}

TEST_F(ProfilesTest, FallbacksInTurn) {
  struct Case {
    const char* name;
    std::optional<test::Reply> list;    // none: no route (404)
    std::optional<test::Reply> status;  // none: no route (404)
    Json expected;
  };
  // The order is profile list, status, built-in default. A step is passed over when it fails, is
  // not JSON, has no profiles array or leaves no usable entry, so an empty list counts the same as
  // a refused one.
  const std::vector<Case> cases = {
      {"empty list, status with entries", test::Reply::json(Json::array()),
       test::Reply::json({{"profiles", Json::array({"default", {{"id", "b"}, {"name", "Be"}}})}}),
       Json::array({profile("default", "Principal", true, true), profile("b", "Be", false, false)})},
      {"object without profiles array", test::Reply::json({{"profiles", "no"}}), std::nullopt,
       Json::array({profile("default", "Principal", true, true)})},
      {"list refused, status unusable", test::Reply::status_only(500), test::Reply::json({{"profiles", {7, nullptr}}}),
       Json::array({profile("default", "Principal", true, true)})},
      {"list not JSON, status lists", test::Reply::text("<html>login</html>", "text/html"),
       test::Reply::json({{"profiles", Json::array({"x"})}}), Json::array({profile("x", "X", false, false)})},
      {"entries all skipped", test::Reply::json(Json::array({1, {{"id", 2}}})), std::nullopt,
       Json::array({profile("default", "Principal", true, true)})},
  };
  for (const auto& c : cases) {
    // Routes stay on the agent between rows. Without removing them, a row that wants a 404 would
    // get the previous row's answer.
    agent.remove(Role::Dashboard, "GET", "/api/profiles");
    agent.remove(Role::Dashboard, "GET", "/api/status");
    if (c.list) agent.on(Role::Dashboard, "GET", "/api/profiles", *c.list);
    if (c.status) agent.on(Role::Dashboard, "GET", "/api/status", *c.status);
    kav::Reply r = call("list_profiles");
    ASSERT_TRUE(r.ok) << c.name << r.value.dump();
    EXPECT_EQ(r.value, c.expected) << c.name;
  }
}

TEST_F(ProfilesTest, UnreachableDashboardGivesTheDefault) {
  // Nothing listens on this port, so the connection itself fails, unlike the rows above where the
  // dashboard answers with something unusable.
  set_dashboard("127.0.0.1", unused_local_port());
  kav::Reply r = call("list_profiles");
  ASSERT_TRUE(r.ok);
  // The built-in record, marked as the stand-in it is: the agent was not asked.
  Json stand_in = profile("default", "Principal", true, true);
  // The rows of FallbacksInTurn expect the same record without this member, because there the
  // dashboard did answer. Callers can tell the two situations apart by it.
  stand_in["sin_respuesta"] = true;
  EXPECT_EQ(r.value, Json::array({stand_in}));
}

TEST_F(ProfilesTest, UnauthorizedListRejects) {
  agent.on(Role::Dashboard, "GET", "/api/profiles", test::Reply::status_only(401));
  // A usable status answer is offered on purpose: if a 401 were treated like the 500 above, the
  // command would succeed with "x" and the test would notice.
  agent.on(Role::Dashboard, "GET", "/api/status", test::Reply::json({{"profiles", Json::array({"x"})}}));
  kav::Reply r = call("list_profiles");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "unauthorized");
  EXPECT_EQ(agent.count("GET", "/api/status"), 0u);
}

TEST_F(ProfilesTest, SoulIsAskedOncePerDefaultEntry) {
  agent.on(Role::Dashboard, "GET", "/api/profiles",
           test::Reply::json(Json::array({{{"id", "default"}}, {{"name", "default"}, {"label", " "}}})));
  agent.on(Role::Dashboard, "GET", "/api/profiles/default/soul", test::Reply::json({{"content", "sin nombre"}}));
  kav::Reply r = call("list_profiles");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array({profile("default", "Principal", true, true), profile("default", "Principal", true, true)}));
  EXPECT_EQ(agent.count("GET", "/api/profiles/default/soul"), 2u);
}

TEST_F(ProfilesTest, CreateSendsTheNameAndReadsTheAnswer) {
  agent.on(Role::Dashboard, "POST", "/api/profiles", test::Reply::json({{"id", "p-1"}, {"name", "Soporte"}, {"path", "/h/p-1"}}));
  kav::Reply r = call("create_profile", {{"name", "Soporte"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, profile("p-1", "Soporte", false, false, "/h/p-1"));
  // The whole body is compared, so sending any further member would fail here.
  EXPECT_EQ(agent.requests("POST", "/api/profiles")[0].json(), Json({{"name", "Soporte"}}));

  // Registering the same method and path again replaces the earlier answer; the second call gets
  // the 409.
  agent.on(Role::Dashboard, "POST", "/api/profiles", test::Reply::text("dup", "text/plain", 409));
  r = call("create_profile", {{"name", "Soporte"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json({{"kind", "gateway_response"}, {"message", "gateway returned 409: dup"}}));
}

TEST_F(ProfilesTest, DeleteEncodesTheIdAsOneSegment) {
  agent.on(Role::Dashboard, "DELETE", "/api/profiles/*", test::Reply::status_only(204));
  kav::Reply r = call("delete_profile", {{"id", "a/b c"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  // The slash has to travel as %2F. Left as it is, "a/b c" would become two path segments and
  // address something else.
  auto sent = agent.requests("DELETE", "/api/profiles/a%2Fb%20c");
  ASSERT_EQ(sent.size(), 1u);

  agent.on(Role::Dashboard, "DELETE", "/api/profiles/*", test::Reply::text("no", "text/plain", 403));
  r = call("delete_profile", {{"id", "x"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "gateway_response");
}

TEST_F(ProfilesTest, SelectStoresTheIdEvenWhenTheDashboardIsDown) {
  set_dashboard("127.0.0.1", unused_local_port());
  kav::Reply r = call("select_profile", {{"id", "ventas"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(app.config().selected_profile_id, "ventas");
  // Reading the file again from the data directory shows that the choice was saved to disk, not
  // just changed in the running configuration.
  EXPECT_EQ(load_app_config(app.services->data_dir).selected_profile_id, "ventas");
}

TEST_F(ProfilesTest, SelectAsksTheDashboardToSwitch) {
  agent.on(Role::Dashboard, "POST", "/api/profiles/active", test::Reply::json({{"ok", true}}));
  ASSERT_TRUE(call("select_profile", {{"id", "ops"}}).ok);
  auto sent = agent.requests("POST", "/api/profiles/active");
  ASSERT_EQ(sent.size(), 1u);
  // The id is sent under the key "name", which is what this request uses to say which profile to
  // switch to.
  EXPECT_EQ(sent[0].json(), Json({{"name", "ops"}}));
}

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

// A whole round against the fake dashboard's profile store.
TEST_F(ProfilesTest, ListCreateSelectDeleteRound) {
  auto backend = std::make_shared<FakeRuntimeBackend>();
  seed_profiles(*backend);
  // The routes share this backend, so creating, selecting and deleting change what later list
  // calls return. It has to be seeded first for the two starting profiles to be there.
  install_runtime_routes(agent, backend);

  kav::Reply r = call("list_profiles");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json::array({profile("default", "Lía", true, true, "/home/ana/.ostrel"),
                                  profile("ventas", "Ventas y clientes", false, false,
                                          "/home/ana/.ostrel/profiles/ventas")}));

  r = call("create_profile", {{"name", "Atención al cliente"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The id comes from the dashboard's answer, not from the requested name. The fake lowers the
  // letters and puts one dash for each blank and for the accented letter, so later calls must use
  // this id.
  EXPECT_EQ(r.value["id"], "atenci-n-al-cliente");
  EXPECT_EQ(r.value["name"], "Atención al cliente");

  ASSERT_TRUE(call("select_profile", {{"id", "atenci-n-al-cliente"}}).ok);
  EXPECT_EQ(app.config().selected_profile_id, "atenci-n-al-cliente");
  r = call("list_profiles");
  // The size check must be fatal because the next line reads index 2.
  ASSERT_EQ(r.value.size(), 3u);
  // Selecting moved the active mark in the dashboard's own store: the new profile has it and the
  // default one has lost it.
  EXPECT_EQ(r.value[2]["active"], true);
  EXPECT_EQ(r.value[0]["active"], false);

  EXPECT_TRUE(call("delete_profile", {{"id", "atenci-n-al-cliente"}}).ok);
  // The second delete of the same id must fail, which shows that the first one really removed the
  // profile and that a refusal reaches the caller.
  r = call("delete_profile", {{"id", "atenci-n-al-cliente"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "gateway_response");
  EXPECT_EQ(call("list_profiles").value.size(), 2u);
}

}  // namespace
}  // namespace kav::test
