// Retention policy and the deletion of a conversation with its files, against the fake
// agent: the policy's silent and logged absences, the session id and token checks, the
// strict check of the preview, and a deletion whose preview changed that deletes nothing.
#include <algorithm>

#include "gateway/log_capture.hpp"
#include "retencion_fixture.hpp"

namespace kav::test {
namespace {

// Log name the captures below listen to. It has to match the one the retention command writes
// under, or the rows that expect a warning find no line.
constexpr const char* kLogTarget = "ostrel_desktop_lib::commands::retencion";
constexpr const char* kBranch = "20251205_100000_dk02";   // 2 files, 1 shared
constexpr const char* kReport = "20251203_101010_ap01";   // 10 files, one undeletable
constexpr const char* kRunning = "20251210_160000_dk03";  // active

bool contains(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Runs without the fixture, since both functions only look at the string. The yes/no check and the
// throwing one must agree on every row; the length limit sits between 200 and 201 characters.
TEST(ValidarIdSesion, AcceptsOnlyShortAsciiWordIds) {
  struct Case {
    // A std::string and not a C string, so that the row with a zero byte keeps its three bytes.
    // Cut at the zero it would be just "a", a valid id.
    std::string id;
    bool valid;
  } cases[] = {
      {std::string(200, 'a'), true}, {std::string(201, 'a'), false}, {"", false},
      {"a/b", false},                {"a b", false},                 {"a.b", false},
      {"cancio\xc3\xb3n", false},    {"..", false},                  {"20251205_100000_dk02", true},
      {"Az-09_x", true},             {"a\nb", false},                {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(es_id_sesion_valido(c.id), c.valid) << c.id;
    if (c.valid) {
      // The check returns the request path itself, so a caller that builds its request from this
      // result has had the id checked.
      EXPECT_EQ(validar_id_sesion(c.id), "/kav/conversaciones/" + c.id + "/borrado");
    } else {
      try {
        validar_id_sesion(c.id);
        // Reached only when nothing was thrown; without it a wrongly accepted id would pass
        // unnoticed. It records the failure and lets the remaining rows run.
        ADD_FAILURE() << "accepted " << c.id;
      } catch (const CommandError& e) {
        EXPECT_EQ(e.to_json(), internal_error("invalid_session_id"));
      }
    }
  }
}

TEST_F(RetencionTest, SupportedPolicyComesBackInItsOwnKeyOrderWithoutUnknownMembers) {
  const Json policy = ok("politica_retencion");
  // Comparing the dumped text makes the order of the members count, and an unknown member passed
  // on would show up as well.
  EXPECT_EQ(policy.dump(),
            R"({"version":1,"enabled":true,"days":60,"scope":"work","mode":"modified_age",)"
            R"("session_file_cleanup":true,"ownership_registration":true})");
  // Switched off on the server is still the supported policy; the array form reads too.
  retencion->policy = Json::array({1, false, 60, "work", "modified_age", false, false});
  EXPECT_EQ(ok("politica_retencion")["enabled"], false);
}

// The page gets null in each of these rows; only the log tells them apart. A policy that can be
// read but has other values is "no soportada", while one whose values do not fit, such as "60" as
// text or -60, is "no disponible". A missing member is named in the warning.
TEST_F(RetencionTest, PolicyAbsencesAreNullSilentFor404And405AndLoggedOtherwise) {
  struct Case {
    const char* what;
    std::function<void(FakeRetencionBackend&)> set;
    const char* warning;  // nullptr: no line at all
  } cases[] = {
      {"404", [](auto& b) { b.policy_status = 404; }, nullptr},
      {"405", [](auto& b) { b.policy_status = 405; }, nullptr},
      {"30 days", [](auto& b) { b.policy["days"] = 30; }, "no soportada"},
      {"other mode", [](auto& b) { b.policy["mode"] = "created_age"; }, "no soportada"},
      {"other scope", [](auto& b) { b.policy["scope"] = "all"; }, "no soportada"},
      {"version 2", [](auto& b) { b.policy["version"] = 2; }, "no soportada"},
      {"no ownership flag", [](auto& b) { b.policy.erase("ownership_registration"); }, "missing field `ownership_registration`"},
      {"days as text", [](auto& b) { b.policy["days"] = "60"; }, "no disponible"},
      {"negative days", [](auto& b) { b.policy["days"] = -60; }, "no disponible"},
      {"null answer", [](auto& b) { b.policy = nullptr; }, "no disponible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both settings go back to the good state before each row. Otherwise the 405 of the second row
    // would still answer in the "30 days" row and its changed policy would not be read.
    retencion->policy = supported_retention_policy();
    retencion->policy_status.reset();
    c.set(*retencion);
    // Created inside the loop, after the row is set up, so it holds the lines of this one read.
    LogCapture log{kLogTarget};
    EXPECT_EQ(ok("politica_retencion"), Json(nullptr));
    const auto lines = log.lines();
    if (!c.warning) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_EQ(log.count(spdlog::level::warn, c.warning), 1) << lines[0];
      // Whatever the cause, the warning must also state the consequence: deletion goes on without
      // cleaning up files.
      EXPECT_NE(lines[0].find("se borra sin limpieza de archivos"), std::string::npos) << lines[0];
    }
  }
}

// The settings and the deletion ask the policy to act on it: a dashboard that failed to answer
// is not one without a policy, so the page hears the failure and can offer to ask again.
TEST_F(RetencionTest, APolicyThatCouldNotBeReadIsTheFailureNotNull) {
  for (int status : {500, 502, 503}) {
    // The policy itself is a supported one, so the status alone can cause the failure.
    retencion->policy = supported_retention_policy();
    retencion->policy_status = status;
    const Json e = fails("politica_retencion");
    EXPECT_EQ(e["kind"], "gateway_response") << status;
    // The status number has to survive into the message, for example "502", so that the page can
    // show what went wrong.
    EXPECT_NE(e["message"].get<std::string>().find(std::to_string(status)), std::string::npos) << e;
  }
  // The deletion's own reading still goes on without the file cleanup.
  retencion->policy_status = 500;
  // The function called directly and the command of the same name part ways here: on the same 500
  // the command fails, while the function gives an empty optional.
  EXPECT_FALSE(politica_retencion(app->state).has_value());
}

// Follows one conversation through both steps: the preview hands out a token, and the deletion
// sends that token back. The shared file counted in the preview is counted again as preserved in
// the result.
TEST_F(RetencionTest, PreviewOfAConversationWithItsFilesAndTheDeletionThatFollows) {
  const Json preview = ok("preparar_borrado_conversacion", {{"id", kBranch}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : preview.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "session_id", "token", "expires_at", "files",
                                            "preserved_shared", "preserved_unknown", "active"}))
      << "no unknown member passes: " << preview.dump();
  EXPECT_EQ(preview["session_id"], kBranch);
  ASSERT_EQ(preview["files"].size(), 2u);
  EXPECT_EQ(preview["files"][0].dump(), R"({"path":"/opt/data/work/cancion_pilar.md","bytes":1843})");
  EXPECT_EQ(preview["preserved_shared"], 1);
  EXPECT_EQ(preview["active"], false);
  // Makes the last check of the test meaningful: an id that was not listed to begin with would
  // also be absent after the deletion.
  ASSERT_TRUE(contains(listed_ids(), kBranch));

  const Json result = ok("borrar_conversacion_archivos", {{"id", kBranch}, {"token", preview["token"]}});
  EXPECT_EQ(result.dump(),
            R"({"ok":true,"session_deleted":true,"deleted_files":2,"failed_files":[],"preserved_shared":1,"preserved_unknown":0})");
  // The wildcard matches the deletion route of any conversation, so a count of one also rules out
  // a request for another id. The exact path is checked next.
  const auto sent = agent->requests("POST", "/kav/conversaciones/*/borrado");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, std::string("/kav/conversaciones/") + kBranch + "/borrado");
  EXPECT_EQ(sent[0].json(), Json({{"token", preview["token"]}}));
  EXPECT_FALSE(contains(listed_ids(), kBranch));
}

// The numbers add up: ten files in the preview, nine deleted and one failed. One leftover file
// makes ok false although the conversation itself is gone, so the two flags have to be read
// separately.
TEST_F(RetencionTest, PartialCleanupIsPassedThroughAsTheServerSaysIt) {
  const Json preview = ok("preparar_borrado_conversacion", {{"id", kReport}});
  EXPECT_EQ(preview["files"].size(), 10u);
  EXPECT_EQ(preview["preserved_unknown"], 2);
  const Json result = ok("borrar_conversacion_archivos", {{"id", kReport}, {"token", preview["token"]}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["session_deleted"], true);
  EXPECT_EQ(result["deleted_files"], 9);
  EXPECT_EQ(result["failed_files"].dump(), R"([{"path":"/opt/data/work/informes/anexo_2.csv"}])")
      << "the server's extra member on a failed file is not passed on";
  EXPECT_FALSE(contains(listed_ids(), kReport));
}

// A token stands for the preview it came with. It was issued for two files, a third appears, and
// the server answers 409 without deleting even the two that were shown.
TEST_F(RetencionTest, DeletionWhosePreviewChangedInBetweenDeletesNothing) {
  const Json preview = ok("preparar_borrado_conversacion", {{"id", kBranch}});
  // The agent writes one more file into the conversation while the dialog is open.
  retencion->own(kBranch, "/opt/data/work/cancion_pilar_v2.md", 920);
  const Json error = fails("borrar_conversacion_archivos", {{"id", kBranch}, {"token", preview["token"]}});
  EXPECT_EQ(error["kind"], "gateway_response");
  EXPECT_NE(error["message"].get<std::string>().find("409"), std::string::npos) << error.dump();
  EXPECT_EQ(retencion->files_of(kBranch).size(), 3u) << "no file deleted";
  EXPECT_TRUE(contains(listed_ids(), kBranch)) << "the conversation is still there";

  // A fresh preview lists the new file and its token deletes everything.
  const Json again = ok("preparar_borrado_conversacion", {{"id", kBranch}});
  EXPECT_EQ(again["files"].size(), 3u);
  EXPECT_EQ(ok("borrar_conversacion_archivos", {{"id", kBranch}, {"token", again["token"]}})["deleted_files"], 3);
  EXPECT_FALSE(contains(listed_ids(), kBranch));
}

// The preview has to echo the requested id exactly, letter case included, and carry version 1, a
// non-empty token and an active flag that is false. Each row spoils one of these, except the last,
// which adds a member that is dropped without refusing the preview.
TEST_F(RetencionTest, PreviewIsRefusedUnlessItIsVersion1OfThisIdleSessionWithAToken) {
  // The running conversation: the server says active.
  EXPECT_EQ(fails("preparar_borrado_conversacion", {{"id", kRunning}}), internal_error("invalid_deletion_preview"));

  struct Case {
    const char* what;
    Json extra;
    bool accepted;
  } cases[] = {
      {"other letter case of the id", {{"session_id", "20251205_100000_DK02"}}, false},
      {"version 2", {{"version", 2}}, false},
      {"empty token", {{"token", ""}}, false},
      {"active", {{"active", true}}, false},
      {"an unknown member", {{"nota", "nueva"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned and not merged, so a spoiled member of one row does not reach the next.
    retencion->preview_extra = c.extra;
    // Uses call because the outcome differs by row; the value is then either the preview or the
    // error.
    kav::Reply r = call("preparar_borrado_conversacion", {{"id", kBranch}});
    EXPECT_EQ(r.ok, c.accepted) << r.value.dump();
    if (!c.accepted) EXPECT_EQ(r.value, internal_error("invalid_deletion_preview"));
    if (c.accepted) EXPECT_FALSE(r.value.contains("nota"));
  }
  EXPECT_TRUE(contains(listed_ids(), kBranch));
  // Asking for a preview sends no deletion, not even in the row where it is accepted.
  EXPECT_EQ(agent->count("POST", "/kav/conversaciones/*/borrado"), 0u);
}

// The unknown id is well formed, so it passes the local check and the refusal comes from the
// server.
TEST_F(RetencionTest, PreviewFailuresReachTheCallerUnchanged) {
  // A conversation unknown to the server, and a server without the extension.
  Json gone = fails("preparar_borrado_conversacion", {{"id", "20990101_000000_zz99"}});
  EXPECT_EQ(gone["kind"], "gateway_response");
  retencion->deletion_available = false;
  Json absent = fails("preparar_borrado_conversacion", {{"id", kBranch}});
  EXPECT_EQ(absent["kind"], "gateway_response");
  EXPECT_NE(absent["message"].get<std::string>().find("404"), std::string::npos);
  // A preview lacking a member cannot be read.
  retencion->deletion_available = true;
  // Takes the place of the fake's preview with one that has all the required members but
  // expires_at.
  agent->on(Role::Dashboard, "GET", "/kav/conversaciones/*/borrado",
            Reply::json({{"version", 1}, {"session_id", kBranch}, {"token", "t"}, {"files", Json::array()},
                         {"preserved_shared", 0}, {"preserved_unknown", 0}, {"active", false}}));
  Json unreadable = fails("preparar_borrado_conversacion", {{"id", kBranch}});
  // An unreadable preview counts as a bad gateway answer, whereas an unreadable answer to the
  // deletion itself is reported as a serialization error.
  EXPECT_EQ(unreadable["kind"], "gateway_response");
  EXPECT_NE(unreadable["message"].get<std::string>().find("missing field `expires_at`"), std::string::npos)
      << unreadable.dump();
}

// The rows also fix the order of the checks: with the bad id "a b" and a bad token, the token
// error wins. The id error appears once the token is acceptable, as with "a.b" and "t".
TEST_F(RetencionTest, IdAndTokenChecksComeBeforeAnyRequest) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"preparar_borrado_conversacion", {{"id", "../../api/sessions"}}, "invalid_session_id"},
      {"preparar_borrado_conversacion", {{"id", std::string(201, 'a')}}, "invalid_session_id"},
      {"borrar_conversacion_archivos", {{"id", "a b"}, {"token", ""}}, "invalid_deletion_token"},
      {"borrar_conversacion_archivos", {{"id", "a b"}, {"token", std::string(4097, 't')}}, "invalid_deletion_token"},
      {"borrar_conversacion_archivos", {{"id", "a.b"}, {"token", "t"}}, "invalid_session_id"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that the row with a 4097-byte token does not flood the trace.
    SCOPED_TRACE(c.args.dump().substr(0, 80));
    EXPECT_EQ(fails(c.command, c.args), internal_error(c.error));
  }
  EXPECT_EQ(kav_requests(), 0u);

  // A token of exactly 4096 bytes is sent (and refused by the server, which never issued it).
  Json refused = fails("borrar_conversacion_archivos", {{"id", kBranch}, {"token", std::string(4096, 't')}});
  EXPECT_EQ(refused["kind"], "gateway_response");
  // The refused rows above sent nothing, so the one request counted is that of the 4096-byte
  // token.
  EXPECT_EQ(agent->count("POST", "/kav/conversaciones/*/borrado"), 1u);
}

// The token "t" is enough here because the canned answers below replace the server's own check of
// it.
TEST_F(RetencionTest, ConfirmationAnswerThatIsNotAResultIsASerialisationFailure) {
  agent->on(Role::Dashboard, "POST", "/kav/conversaciones/*/borrado",
            Reply::json({{"ok", true}, {"session_deleted", true}, {"deleted_files", 2}, {"failed_files", Json::array()},
                         {"preserved_shared", 0}}));
  EXPECT_EQ(fails("borrar_conversacion_archivos", {{"id", kBranch}, {"token", "t"}}).dump(),
            R"({"kind":"serialization","message":"serialization error: missing field `preserved_unknown`"})");
  // Neither ok nor session_deleted is judged by the command.
  agent->on(Role::Dashboard, "POST", "/kav/conversaciones/*/borrado",
            Reply::json({{"ok", false}, {"session_deleted", false}, {"deleted_files", 0}, {"failed_files", Json::array()},
                         {"preserved_shared", 0}, {"preserved_unknown", 0}}));
  // The command reports success as soon as the answer can be read, even if nothing was deleted. A
  // caller has to look at the flags in the result.
  EXPECT_EQ(ok("borrar_conversacion_archivos", {{"id", kBranch}, {"token", "t"}})["session_deleted"], false);
}

}  // namespace
}  // namespace kav::test
