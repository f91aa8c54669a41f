// End to end through the headless harness: the `fake-agent` executable serves the run
// routes, `kav-ipc` selects it, stores an API key and sends a message; its output is the
// run id and then the run's "chat:stream:{}" events until "stream.end".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "base/json.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

// Drives two child processes and judges only what they print and leave on disk. The port in the
// agent's first line goes into the endpoint group, and kav-ipc gets its commands as pairs of name
// and JSON arguments in one call, so the group and the key are in place before the message is
// sent. Without the binaries the test is skipped, not failed.
TEST(IpcEndToEnd, SendMessagePrintsRunIdThenTheRunsEvents) {
  const char* bin_env = std::getenv("KAV_TEST_BIN_DIR");
  if (bin_env == nullptr) GTEST_SKIP() << "KAV_TEST_BIN_DIR not set";
  const fs::path bin(bin_env);
  if (!fs::exists(bin / "kav-ipc") || !fs::exists(bin / "fake-agent")) GTEST_SKIP() << "kav-ipc or fake-agent not built";

  ChildProcess agent({(bin / "fake-agent").string()}, {}, /*quiet_stderr=*/true);
  ASSERT_TRUE(agent.started());
  const std::string first = agent.line().value_or("");
  const std::string prefix = "gateway http://127.0.0.1:";
  // The rest of this line is pasted into the JSON below as a bare number, so a different first
  // line has to stop the test here.
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string port = first.substr(prefix.size());

  // The process id keeps runs at the same time apart.
  const fs::path data = fs::temp_directory_path() / ("kav-ipc-e2e-" + std::to_string(getpid()));
  fs::create_directories(data);
  const std::string endpoint = R"({"host":"127.0.0.1","port":)" + port + R"(,"standard_port":false})";
  const std::string group = R"({"group":{"id":"local","name":"Local","dashboard":)" + endpoint +
                            R"(,"gateway":)" + endpoint + R"(,"builtin":false}})";
  ChildProcess ipc({(bin / "kav-ipc").string(), "save_endpoint_group", group, "set_active_endpoint_group",
                     R"({"id":"local"})", "set_api_key", R"({"key":"osk_prueba"})", "send_message",
                     R"({"sessionId":"ses-1","message":"hola","avisos":["Kav","Lista","Error"]})"},
                    {"XDG_DATA_HOME=" + data.string(), "KAV_KEYRING=memory", "KAV_LOG=warn"}, /*quiet_stderr=*/true);
  ASSERT_TRUE(ipc.started());
  // Read to the end before waiting: a child facing a full pipe would block and never exit.
  const std::string output = ipc.read_all();
  const int exit_code = ipc.wait();
  agent.stop();

  EXPECT_EQ(exit_code, 0) << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three results, the run id and at least one event.
  ASSERT_GE(lines.size(), 5u) << output;
  // results of the three set-up commands, then the run id
  const Json run_id = Json::parse(lines[3]);
  ASSERT_TRUE(run_id.is_string()) << lines[3];
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(run_id.get<std::string>().size(), 36u);

  std::vector<std::string> types;
  const std::string event_prefix = "event chat:stream:ses-1 ";
  for (std::size_t i = 4; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind(event_prefix, 0), 0u) << lines[i];
    const Json payload = Json::parse(lines[i].substr(event_prefix.size()));
    EXPECT_EQ(payload["runId"], run_id);
    types.push_back(payload["event"]["type"]);
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "tool.progress");
  EXPECT_EQ(types.back(), "stream.end");
  EXPECT_EQ(types[types.size() - 2], "done");

  std::ifstream store(data / "com.vantorel.kav" / "runs_en_curso.json");
  // An empty object means that no run is still listed once its stream has ended.
  EXPECT_EQ(SortedJson::parse(store), SortedJson::object());
  std::error_code ec;
  // With an error code given, a failed clean-up does not throw and so cannot fail the test.
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace kav
