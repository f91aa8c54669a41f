// End to end through the headless harness: the `fake-agent` executable serves the run
// routes, `kav-ipc` selects it, stores an API key and sends a message; its output is the
// run id and then the run's "chat:stream:{}" events until "stream.end".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json.hpp"


namespace kav {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = test::environment_with(extra_env);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads one line (blocking).
std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(IpcEndToEnd, SendMessagePrintsRunIdThenTheRunsEvents) {
  const char* bin_env = std::getenv("KAV_TEST_BIN_DIR");
  if (bin_env == nullptr) GTEST_SKIP() << "KAV_TEST_BIN_DIR not set";
  const fs::path bin(bin_env);
  if (!fs::exists(bin / "kav-ipc") || !fs::exists(bin / "fake-agent")) GTEST_SKIP() << "kav-ipc or fake-agent not built";

  Child agent = spawn({(bin / "fake-agent").string()}, {});
  ASSERT_GT(agent.pid, 0);
  const std::string first = read_line(agent.out);
  const std::string prefix = "gateway http://127.0.0.1:";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string port = first.substr(prefix.size());

  const fs::path data = fs::temp_directory_path() / ("kav-ipc-e2e-" + std::to_string(getpid()));
  fs::create_directories(data);
  const std::string endpoint = R"({"host":"127.0.0.1","port":)" + port + R"(,"standard_port":false})";
  const std::string group = R"({"group":{"id":"local","name":"Local","dashboard":)" + endpoint +
                            R"(,"gateway":)" + endpoint + R"(,"builtin":false}})";
  Child ipc = spawn({(bin / "kav-ipc").string(), "save_endpoint_group", group, "set_active_endpoint_group",
                     R"({"id":"local"})", "set_api_key", R"({"key":"osk_prueba"})", "send_message",
                     R"({"sessionId":"ses-1","message":"hola","avisos":["Kav","Lista","Error"]})"},
                    {"XDG_DATA_HOME=" + data.string(), "KAV_KEYRING=memory", "KAV_LOG=warn"});
  ASSERT_GT(ipc.pid, 0);
  const std::string output = read_all(ipc.out);
  int status = 0;
  waitpid(ipc.pid, &status, 0);
  kill(agent.pid, SIGTERM);
  waitpid(agent.pid, nullptr, 0);
  close(agent.out);
  close(ipc.out);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u) << output;
  // results of the three set-up commands, then the run id
  const Json run_id = Json::parse(lines[3]);
  ASSERT_TRUE(run_id.is_string()) << lines[3];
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
  EXPECT_EQ(SortedJson::parse(store), SortedJson::object());
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace kav
