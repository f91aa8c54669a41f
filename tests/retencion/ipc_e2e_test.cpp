// The headless harness against the standalone fake agent: every command of the retention,
// pending-action and open-session groups prints the answer the page gets, and a deletion
// with its files takes the conversation out of the next session list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "child_process.hpp"
#include "base/json.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own agent process and home folder, and each run() starts a new harness
// process against them. Whatever one run() changes and a later one sees must therefore be held by
// the agent or the folder, not by the harness's memory.
class KavIpcRetencion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(bin_dir() + "/fake-agent") && fs::exists(bin_dir() + "/kav-ipc"))
        << "build the fake-agent and kav-ipc targets first";
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // the tests of one program apart.
    home_ = fs::temp_directory_path() / ("kav-ipc-retencion-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by a run that never reached TearDown may
    // already have this name.
    fs::remove_all(home_);
    fs::create_directories(home_ / "com.vantorel.kav");
    agent_ = std::make_unique<ChildProcess>(std::vector<std::string>{bin_dir() + "/fake-agent"}, std::vector<std::string>{});
    ASSERT_TRUE(agent_->started());
    auto first = agent_->line();
    ASSERT_TRUE(first && first->starts_with("gateway http://127.0.0.1:")) << first.value_or("(nothing)");
    write_local_agent_config(home_, std::stoi(first->substr(first->rfind(':') + 1)));
  }
  void TearDown() override {
    agent_.reset();
    std::error_code ec;
    // The error_code form keeps a file system error from throwing out of TearDown.
    fs::remove_all(home_, ec);
  }
  // The arguments alternate between a command name and its JSON text, and one harness process
  // handles them all. The answers come back as one line per command in the same order, so the
  // callers index the result by call. The start is checked with EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  std::vector<std::string> run(const std::vector<std::string>& calls) {
    std::vector<std::string> argv = {bin_dir() + "/kav-ipc"};
    argv.insert(argv.end(), calls.begin(), calls.end());
    ChildProcess ipc(argv, {"XDG_DATA_HOME=" + home_.string(), "KAV_KEYRING=memory", "KAV_LOG=off"});
    EXPECT_TRUE(ipc.started());
    return ipc.all_lines();
  }
  static bool lists(const std::string& line, const std::string& id) {
    const Json list = Json::parse(line);
    return std::any_of(list.begin(), list.end(), [&](const Json& s) { return s["id"] == id; });
  }

  fs::path home_;
  std::unique_ptr<ChildProcess> agent_;
};

TEST_F(KavIpcRetencion, DeletingAConversationWithItsFilesTakesItOutOfTheList) {
  const std::string id = "20251203_101010_ap01";
  // The token in the third answer is given to this harness process and spent by the next one, so
  // it has to stay valid across the two.
  auto before = run({"politica_retencion", "{}", "list_sessions", "{}", "preparar_borrado_conversacion",
                     Json({{"id", id}}).dump()});
  ASSERT_EQ(before.size(), 3u) << ::testing::PrintToString(before);
  EXPECT_EQ(before[0],
            R"({"version":1,"enabled":true,"days":60,"scope":"work","mode":"modified_age",)"
            R"("session_file_cleanup":true,"ownership_registration":true})");
  EXPECT_TRUE(lists(before[1], id)) << before[1];
  const Json preview = Json::parse(before[2]);
  EXPECT_EQ(preview["session_id"], id);
  EXPECT_EQ(preview["files"].size(), 10u);

  // The list is asked for between two identical deletions: after[1] shows the effect of the first,
  // and after[2] shows that its token no longer works.
  auto after = run({"borrar_conversacion_archivos", Json({{"id", id}, {"token", preview["token"]}}).dump(),
                    "list_sessions", "{}", "borrar_conversacion_archivos",
                    Json({{"id", id}, {"token", preview["token"]}}).dump()});
  ASSERT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
  // One file that cannot be deleted makes "ok" false although the session itself is gone. The 9
  // deleted and the 1 failed add up to the 10 files of the preview, so the 2 preserved unknown
  // ones come on top of those.
  EXPECT_EQ(after[0],
            R"({"ok":false,"session_deleted":true,"deleted_files":9,)"
            R"("failed_files":[{"path":"/opt/data/work/informes/anexo_2.csv"}],"preserved_shared":0,"preserved_unknown":2})");
  EXPECT_FALSE(lists(after[1], id)) << after[1];
  EXPECT_TRUE(after[2].starts_with("error ")) << "a token is used once: " << after[2];

  // Each call trips a different refusal. The second has both a malformed id and an empty token,
  // and the token is what gets reported; the third has a well-formed id and fails on its preview
  // instead.
  auto checks = run({"preparar_borrado_conversacion", R"({"id":"a/b"})", "borrar_conversacion_archivos",
                     R"({"id":"a/b","token":""})", "preparar_borrado_conversacion",
                     R"({"id":"20251210_160000_dk03"})"});
  EXPECT_EQ(checks, (std::vector<std::string>{
                        R"(error {"kind":"internal","message":"internal error: invalid_session_id"})",
                        R"(error {"kind":"internal","message":"internal error: invalid_deletion_token"})",
                        R"(error {"kind":"internal","message":"internal error: invalid_deletion_preview"})"}));
}

TEST_F(KavIpcRetencion, PendingActionsPoliciesAndOpenSessions) {
  // The eleven pairs run in one process, so out[i] answers pair i and later calls see what earlier
  // ones did. The refusals at out[2] and out[9] do not stop the calls after them.
  auto out = run({"leer_acciones_pendientes", "{}",
                  "decidir_accion", R"({"id":"acc-7f3a","decision":"una_vez"})",
                  "decidir_accion", R"({"id":"acc-7f3a","decision":"Siempre"})",
                  "pedir_siempre", R"({"id":"acc-91bc"})",
                  "leer_politicas", "{}",
                  "guardar_politica", R"({"herramienta":"holded_pay_invoice","decision":"no"})",
                  "borrar_politica", R"({"herramienta":"gmail_create_draft"})",
                  "listar_sesiones_abiertas", "{}",
                  "cerrar_sesion_abierta", R"({"id":"a1b2c3d4e5f60718"})",
                  "cerrar_sesion_abierta", R"({"id":"A1B2C3D4E5F60718"})",
                  "cerrar_otras_sesiones", "{}"});
  ASSERT_EQ(out.size(), 11u) << ::testing::PrintToString(out);
  const Json pendientes = Json::parse(out[0]);
  ASSERT_EQ(pendientes.size(), 2u);
  EXPECT_EQ(pendientes[0]["id"], "acc-7f3a");
  EXPECT_EQ(out[1], R"({"ok":true,"id":"acc-7f3a","decision":"una_vez"})");
  EXPECT_EQ(out[2], R"(error {"kind":"invalid_config","message":"invalid configuration: decisión desconocida"})");
  EXPECT_EQ(out[3], R"({"ok":true,"pedida":true})");
  EXPECT_EQ(Json::parse(out[4]).size(), 2u);
  EXPECT_EQ(Json::parse(out[5])["politica"]["decision"], "no");
  EXPECT_EQ(out[6], "null");
  EXPECT_EQ(Json::parse(out[7])["sesiones"].size(), 3u);
  EXPECT_EQ(out[8], "null");
  // The same id in lower case was accepted by the call before, so the check on session ids is
  // sensitive to case.
  EXPECT_EQ(out[9],
            R"(error {"kind":"invalid_config","message":"invalid configuration: sesión no válida: A1B2C3D4E5F60718"})");
  // Three sessions were listed and one was closed by id, which leaves two; closing the others ends
  // one and spares one.
  EXPECT_EQ(out[10], R"({"ok":true,"cerradas":1})");
}

}  // namespace
}  // namespace kav::test
