// The configuration records: defaults, both JSON forms and the readers' texts.
#include <gtest/gtest.h>

#include "environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/config_args.hpp"
#include "core/dispatcher.hpp"

namespace kav {
namespace {

using test::ScopedEnv;

// Turns a whole record into one string, so a single equality check covers every member it writes
// and their order as well.
std::string answer_text(const AppConfig& c) { return write_app_config_json(c); }

// The text is parsed first and only then read as a record. Helpers and tests that expect a
// reader's complaint therefore need input that is valid JSON.
AppConfig read_text(const std::string& text) { return app_config_from_value(Json::parse(text)); }

// Returns the reader's message instead of throwing, so failures can be compared in a table. Only
// ConfigReadError is caught; any other exception escapes and fails the calling test.
std::string read_error(const std::string& text) {
  try {
    (void)read_text(text);
  } catch (const ConfigReadError& e) {
    return e.what();
  }
  // A marker that equals none of the expected messages, so input that is wrongly accepted shows up
  // as a mismatch.
  return "<read succeeded>";
}

// The full default document, members in declaration order, as the page receives it.
constexpr const char* kDefaultAnswer =
    R"({"gateway":{"groups":[],"active_group_id":null,"timeout_ms":30000,"mock_mode":false,"ostrel_home":null},)"
    R"("workspace":{"username":"admin","auto_login":false},)"
    R"("ui":{"theme":"dark","theme_id":null,"locale":"es","density":"compact","densidad_elegida":false,)"
    R"("default_view":"/chat","avatar":null,"accent_color":null,"onboarding_visto":false,)"
    R"("configuracion_inicial_vista":false,"novedades_vistas_hasta":"","start_with_system_applied":false,)"
    R"("background_logo":null,"atajo_global":"CommandOrControl+Shift+Space"},)"
    R"("runtime":{"auto_launch":true,"ostrel_binary":null},)"
    R"("tts":{"enabled":true,"voice":"es-ES-AlvaroNeural","rate":"+0%","pitch":"+0Hz","auto_play":false},)"
    R"("avatar_widget":{"enabled":false,"size":"normal"},)"
    R"("selected_profile_id":null,"known_local_session_ids":[],"carpetas_de_trabajo":[]})";

// Starts from the defaults and moves most members away from them, so a member lost on a round trip
// changes the answer text. The locale, the default view, two of the view flags and the group's
// builtin flag keep their defaults, and a loss there would go unnoticed.
AppConfig sample_config() {
  AppConfig c = app_config_default();
  EndpointGroup g;
  g.id = "g1";
  g.name = "Casa";
  // Positional initialisation: host, standard_port, port, in declaration order. Reordering the
  // record's members would change what these braces mean. Both ports differ from the defaults 9119
  // and 8642.
  g.dashboard = {"dash.local", false, 9120};
  g.gateway = {"gw.example", true, 443};
  c.gateway.groups.push_back(g);
  c.gateway.active_group_id = "g1";
  c.gateway.timeout_ms = 4500;
  c.gateway.mock_mode = true;
  c.gateway.ostrel_home = "/home/u/.ostrel";
  // Setting the name here also makes the sample independent of OSTREL_WORKSPACE_USERNAME, which is
  // why the tests built on it need no ScopedEnv.
  c.workspace = {"ana", true};
  c.ui.theme = "light";
  c.ui.theme_id = "aurora";
  c.ui.density = "comfortable";
  c.ui.densidad_elegida = true;
  c.ui.avatar = "fox";
  c.ui.accent_color = "#ff0000";
  c.ui.onboarding_visto = true;
  c.ui.novedades_vistas_hasta = "0.1.40";
  c.ui.background_logo = "logo.png";
  c.ui.atajo_global = "Alt+K";
  c.runtime = {false, std::string("/opt/ostrel/bin/ostrel")};
  c.tts = {false, "es-MX-Voice", "+10%", "-5Hz", true};
  c.avatar_widget = {true, "large"};
  c.selected_profile_id = "work_2";
  c.known_local_session_ids = {"s1", "s2"};
  // Declared as id, ruta, nombre, but sorted by key as id, nombre, ruta, so this one entry is
  // enough to tell the two JSON forms apart.
  c.carpetas_de_trabajo = {{"c-1", "/home/u/docs", "Docs"}};
  return c;
}

TEST(ConfigDefaults, AnswerFormListsEveryMemberInDeclarationOrder) {
  // The default user name is taken from this variable, so a value set on the machine running the
  // test would break the comparison with the fixed text.
  ScopedEnv user("OSTREL_WORKSPACE_USERNAME", std::nullopt);
  EXPECT_EQ(answer_text(app_config_default()), kDefaultAnswer);
}

TEST(ConfigDefaults, EmptyObjectAndEveryEmptySectionReadAsTheDefaults) {
  ScopedEnv user("OSTREL_WORKSPACE_USERNAME", std::nullopt);
  EXPECT_EQ(answer_text(read_text("{}")), kDefaultAnswer);
  // An empty object is accepted for a section and fills it with defaults, whereas null is rejected
  // there. The optional profile id does accept null.
  EXPECT_EQ(answer_text(read_text(
                R"({"gateway":{},"workspace":{},"ui":{},"runtime":{},"tts":{},"avatar_widget":{},)"
                R"("selected_profile_id":null,"known_local_session_ids":[],"carpetas_de_trabajo":[]})")),
            kDefaultAnswer);
}

TEST(ConfigDefaults, WorkspaceUserNameComesFromTheEnvironment) {
  {
    ScopedEnv user("OSTREL_WORKSPACE_USERNAME", std::nullopt);
    EXPECT_EQ(workspace_username_default(), "admin");
  }
  {
    ScopedEnv user("OSTREL_WORKSPACE_USERNAME", "");
    // A variable that is set but empty counts as a value: the name becomes empty and does not fall
    // back to "admin".
    EXPECT_EQ(workspace_username_default(), "");
    EXPECT_EQ(read_text("{}").workspace.username, "");
    // The environment is consulted at two levels: when the whole section is missing, as in the
    // check above, and when the section is present but lacks the name, as here.
    EXPECT_EQ(read_text(R"({"workspace":{"auto_login":true}})").workspace.username, "");
  }
  {
    ScopedEnv user("OSTREL_WORKSPACE_USERNAME", "lucia");
    EXPECT_EQ(read_text(R"({"workspace":{}})").workspace.username, "lucia");
    // A stored name wins over the environment.
    EXPECT_EQ(read_text(R"({"workspace":{"username":"ana"}})").workspace.username, "ana");
  }
  {
    // The byte 0xff never occurs in valid UTF-8, so this value cannot serve as text and the fixed
    // name is used instead.
    ScopedEnv user("OSTREL_WORKSPACE_USERNAME", "bad\xff");
    EXPECT_EQ(workspace_username_default(), "admin");
  }
}

TEST(ConfigDefaults, PartialSectionsFillTheRestMemberByMember) {
  // The explicit 0 matters: a present zero must be kept, not treated as missing and replaced by
  // 30000.
  AppConfig c = read_text(R"({"ui":{"theme":"light"},"tts":{"voice":"v"},"gateway":{"timeout_ms":0}})");
  EXPECT_EQ(c.ui.theme, "light");
  EXPECT_EQ(c.ui.locale, "es");
  EXPECT_EQ(c.ui.density, "compact");
  EXPECT_EQ(c.ui.default_view, "/chat");
  EXPECT_EQ(c.ui.atajo_global, "CommandOrControl+Shift+Space");
  EXPECT_EQ(c.tts.voice, "v");
  EXPECT_TRUE(c.tts.enabled);
  EXPECT_EQ(c.tts.rate, "+0%");
  EXPECT_EQ(c.tts.pitch, "+0Hz");
  EXPECT_EQ(c.gateway.timeout_ms, 0u);
  EXPECT_FALSE(c.gateway.mock_mode);
  EXPECT_TRUE(c.runtime.auto_launch);
  EXPECT_EQ(c.avatar_widget.size, "normal");
}

TEST(ConfigDefaults, EndpointPortDependsOnTheLevelWhereItIsMissing) {
  // The two groups mirror each other: the first has only a dashboard and the second only a
  // gateway, each with a host and no port. Every endpoint is thus seen both absent and incomplete.
  AppConfig c = read_text(R"({"gateway":{"groups":[
      {"id":"a","dashboard":{"host":"d.local"}},
      {"id":"b","gateway":{"host":"g.local"}}]}})");
  ASSERT_EQ(c.gateway.groups.size(), 2u);
  const auto& a = c.gateway.groups[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(a.dashboard.host, "d.local");
  EXPECT_EQ(a.dashboard.port, 9119);
  EXPECT_FALSE(a.dashboard.standard_port);
  EXPECT_EQ(a.gateway.host, "");
  EXPECT_EQ(a.gateway.port, 8642);  // the whole member is missing: the group's default
  EXPECT_FALSE(a.gateway.standard_port);
  EXPECT_FALSE(a.builtin);
  // A gateway object without a port takes the server record's own default.
  EXPECT_EQ(c.gateway.groups[1].gateway.port, 9119);
  // For the dashboard both levels give 9119, so only the gateway (8642 when absent, 9119 when
  // present without a port) shows which default was applied.
  EXPECT_EQ(c.gateway.groups[1].dashboard.port, 9119);
}

TEST(ConfigForms, StoredFormSortsEveryObjectByKey) {
  SortedJson stored = app_config_to_value(sample_config());
  std::vector<std::string> top;
  // Collected in iteration order into a vector, not a set, so the comparison checks the order of
  // the keys as well as their presence.
  for (auto it = stored.begin(); it != stored.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"avatar_widget", "carpetas_de_trabajo", "gateway", "known_local_session_ids",
                                           "runtime", "selected_profile_id", "tts", "ui", "workspace"}));
  const std::string text = stored.dump();
  // Here port precedes standard_port, the reverse of their declaration order, which shows that
  // sorting reaches nested objects too.
  EXPECT_NE(text.find(R"("dashboard":{"host":"dash.local","port":9120,"standard_port":false})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"id":"c-1","nombre":"Docs","ruta":"/home/u/docs"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("runtime":{"auto_launch":false,"ostrel_binary":"/opt/ostrel/bin/ostrel"})"), std::string::npos)
      << text;
}

TEST(ConfigForms, AnswerFormKeepsDeclarationOrderInNestedRecords) {
  const std::string text = write_app_config_json(sample_config());
  EXPECT_NE(text.find(R"("groups":[{"id":"g1","name":"Casa","dashboard":{"host":"dash.local","standard_port":false,)"
                      R"("port":9120},"gateway":{"host":"gw.example","standard_port":true,"port":443},"builtin":false}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("carpetas_de_trabajo":[{"id":"c-1","ruta":"/home/u/docs","nombre":"Docs"}])"),
            std::string::npos);
  // A group written on its own must give the same text as the one nested in the full answer above.
  EXPECT_EQ(write_endpoint_group_json(sample_config().gateway.groups[0]),
            R"({"id":"g1","name":"Casa","dashboard":{"host":"dash.local","standard_port":false,"port":9120},)"
            R"("gateway":{"host":"gw.example","standard_port":true,"port":443},"builtin":false})");
}

TEST(ConfigForms, BothFormsReadBackToTheSameRecord) {
  // Three routes back to a record: the sorted value, the declaration-ordered value, and indented
  // text that is parsed again. Neither key order nor white space may affect the result.
  const AppConfig original = sample_config();
  const std::string expected = answer_text(original);
  EXPECT_EQ(answer_text(app_config_from_value(app_config_to_value(original))), expected);
  EXPECT_EQ(answer_text(app_config_from_value(app_config_to_json(original))), expected);
  EXPECT_EQ(answer_text(read_text(app_config_to_value(original).dump(2))), expected);
}

TEST(ConfigReading, UnknownMembersAreIgnoredAndDroppedAtEveryLevel) {
  // One unknown member is placed at each depth: top level, section, group and endpoint. Their
  // values are of different kinds, since an ignored member must not be type-checked.
  AppConfig c = read_text(R"({"future":1,"ui":{"theme":"x","nuevo":true},
      "gateway":{"groups":[{"id":"a","extra":[1],"gateway":{"host":"h","zzz":null}}]}})");
  EXPECT_EQ(c.ui.theme, "x");
  // Unknown members are not carried along in the record, so reading a document and writing it back
  // loses them.
  const std::string text = app_config_to_value(c).dump();
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("nuevo"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("zzz"), std::string::npos);
}

TEST(ConfigReading, MissingAndNullOptionalsReadAlikeAndWriteAsNull) {
  // Null is accepted because these three members are optional; a plain string such as the theme
  // rejects it. Both records are read under the same environment, so the user name cannot make
  // them differ.
  AppConfig a = read_text(R"({"selected_profile_id":null,"gateway":{"ostrel_home":null},"ui":{"avatar":null}})");
  AppConfig b = read_text("{}");
  EXPECT_EQ(answer_text(a), answer_text(b));
  EXPECT_FALSE(a.selected_profile_id.has_value());
  EXPECT_TRUE(app_config_to_value(a)["selected_profile_id"].is_null());
}

// The wording depends on the failure. A wrong JSON kind gives "invalid type", an integer outside
// the range gives "invalid value", and an absent required member gives "missing field". For a u16
// port, 65536 is an integer one past the maximum, so it is a bad value, while 1.5 for the timeout
// is a bad type. Strings are quoted and numbers stand in backticks.
TEST(ConfigReading, ErrorTextsNameTheRecordOrTheValue) {
  struct Case {
    const char* input;
    const char* error;
  };
  // All three members of a carpetas_de_trabajo entry are required, unlike those of a group, which
  // fall back to defaults. A member with a default may be missing but still may not be null.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct AppConfig"},
      {R"("x")", R"(invalid type: string "x", expected struct AppConfig)"},
      {"5", "invalid type: integer `5`, expected struct AppConfig"},
      {"true", "invalid type: boolean `true`, expected struct AppConfig"},
      {"[]", "invalid type: sequence, expected struct AppConfig"},
      {R"({"gateway":null})", "invalid type: null, expected struct GatewaySettings"},
      {R"({"workspace":1})", "invalid type: integer `1`, expected struct WorkspaceSettings"},
      {R"({"ui":"dark"})", R"(invalid type: string "dark", expected struct UiSettings)"},
      {R"({"runtime":false})", "invalid type: boolean `false`, expected struct RuntimeSettings"},
      {R"({"tts":0})", "invalid type: integer `0`, expected struct TtsSettings"},
      {R"({"avatar_widget":null})", "invalid type: null, expected struct AvatarWidgetSettings"},
      {R"({"gateway":{"groups":[null]}})", "invalid type: null, expected struct EndpointGroup"},
      {R"({"gateway":{"groups":[{"gateway":"h"}]}})", R"(invalid type: string "h", expected struct EndpointConfig)"},
      {R"({"carpetas_de_trabajo":[7]})", "invalid type: integer `7`, expected struct CarpetaDeTrabajo"},
      {R"({"carpetas_de_trabajo":[{"id":"a","nombre":"n"}]})", "missing field `ruta`"},
      {R"({"carpetas_de_trabajo":[{"ruta":"/r","nombre":"n"}]})", "missing field `id`"},
      {R"({"carpetas_de_trabajo":[{"id":"a","ruta":"/r"}]})", "missing field `nombre`"},
      {R"({"ui":{"theme":null}})", "invalid type: null, expected a string"},
      {R"({"ui":{"densidad_elegida":"yes"}})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"ui":{"theme_id":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"gateway":{"timeout_ms":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"gateway":{"timeout_ms":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"gateway":{"timeout_ms":"30000"}})", R"(invalid type: string "30000", expected u64)"},
      {R"({"gateway":{"groups":[{"dashboard":{"port":65536}}]}})", "invalid value: integer `65536`, expected u16"},
      {R"({"gateway":{"groups":[{"dashboard":{"port":-2}}]}})", "invalid value: integer `-2`, expected u16"},
      {R"({"gateway":{"ostrel_home":1}})", "invalid type: integer `1`, expected path string"},
      {R"({"runtime":{"ostrel_binary":{}}})", "invalid type: map, expected path string"},
      {R"({"gateway":{"groups":{}}})", "invalid type: map, expected a sequence"},
      {R"({"known_local_session_ids":"s1"})", R"(invalid type: string "s1", expected a sequence)"},
      {R"({"known_local_session_ids":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"carpetas_de_trabajo":null})", "invalid type: null, expected a sequence"},
  };
  // The input is appended to a failure because several cases share similar messages.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

TEST(ConfigReading, RangeEdgesOfIntegerMembers) {
  // 65535 is the largest u16 and must be accepted, one below the 65536 rejected in the error
  // table. Zero is valid too.
  EXPECT_EQ(read_text(R"({"gateway":{"groups":[{"dashboard":{"port":65535}}]}})").gateway.groups[0].dashboard.port,
            65535);
  EXPECT_EQ(read_text(R"({"gateway":{"groups":[{"dashboard":{"port":0}}]}})").gateway.groups[0].dashboard.port, 0);
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly, so the
  // value must stay unsigned all the way through.
  EXPECT_EQ(read_text(R"({"gateway":{"timeout_ms":18446744073709551615}})").gateway.timeout_ms,
            18446744073709551615ull);
}

TEST(ConfigReading, FirstBadMemberInKeyOrderIsTheOneReported) {
  // Both members are wrong; the reader reports them in ascending key order, whatever the
  // order of the text.
  EXPECT_EQ(read_error(R"({"ui":{"theme":1},"gateway":{"mock_mode":1}})"),
            "invalid type: integer `1`, expected a boolean");
  // The entry also lacks id and nombre, yet the bad ruta is reported: a wrong member that is
  // present takes precedence over missing ones.
  EXPECT_EQ(read_error(R"({"carpetas_de_trabajo":[{"ruta":5}]})"), "invalid type: integer `5`, expected a string");
}

// Read on its own, this record insists on its groups, whereas the gateway section of the
// configuration treats missing groups as an empty list.
TEST(EndpointGroupsStateReading, GroupsAreRequiredActiveIdIsOptional) {
  auto read = [](const char* text) { return read_endpoint_groups_state(Json::parse(text)); };
  try {
    read(R"({"active_group_id":"a"})");
    // Without this line a read that wrongly succeeds would skip the catch block and let the test
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const ConfigReadError& e) {
    EXPECT_STREQ(e.what(), "missing field `groups`");
  }
  try {
    read("[]");
    ADD_FAILURE() << "no error";
  } catch (const ConfigReadError& e) {
    EXPECT_STREQ(e.what(), "invalid type: sequence, expected struct EndpointGroupsState");
  }
  auto s = read(R"({"groups":[{"id":"x"}]})");
  EXPECT_FALSE(s.active_group_id.has_value());
  ASSERT_EQ(s.groups.size(), 1u);
  // The group defaults apply here as they do inside the full configuration: an absent gateway gets
  // 8642.
  EXPECT_EQ(s.groups[0].gateway.port, 8642);
  EXPECT_EQ(endpoint_groups_state_to_json(s).dump(),
            R"({"groups":[{"id":"x","name":"","dashboard":{"host":"","standard_port":false,"port":9119},)"
            R"("gateway":{"host":"","standard_port":false,"port":8642},"builtin":false}],"active_group_id":null})");
}

TEST(ConfigArguments, ReadingFailuresUseTheDispatcherWording) {
  // The reader's message is kept whole and prefixed with the argument and command names, so the
  // caller can tell which argument was refused.
  Invocation inv(AppState{}, "update_config", Json::parse(R"({"config":{"ui":{"theme":null}}})"), "main");
  try {
    (void)inv.arg<AppConfig>("config");
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgs& e) {
    EXPECT_STREQ(e.what(), "invalid args `config` for command `update_config`: invalid type: null, expected a string");
  }
  // The array itself is refused as a sequence; its element 1 does not appear in the message.
  Invocation save(AppState{}, "save_endpoint_group", Json::parse(R"({"group":[1]})"), "main");
  try {
    (void)save.arg<EndpointGroup>("group");
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgs& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `group` for command `save_endpoint_group`: invalid type: sequence, expected struct "
                 "EndpointGroup");
  }
  // The same command and argument with a valid theme, showing that a partial record is accepted
  // through this path too.
  Invocation ok(AppState{}, "update_config", Json::parse(R"({"config":{"ui":{"theme":"light"}}})"), "main");
  EXPECT_EQ(ok.arg<AppConfig>("config").ui.theme, "light");
}

}  // namespace
}  // namespace kav
