// The headless harness against the standalone fake agent:
//   kav-ipc login '{…}' current_session {} is_authenticated {}
// prints the session record twice and then true.
#include <gtest/gtest.h>

#include "environment.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_agent_auth.hpp"
#include "json.hpp"


namespace kav::test {
namespace {

namespace fs = std::filesystem;

std::string bin_dir() {
  const char* dir = std::getenv("KAV_TEST_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

// A child whose standard output is read through a pipe; ended (SIGTERM) and reaped on
// destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text = test::environment_with(extra_env);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  bool started() const { return pid_ > 0 && out_ != nullptr; }
  std::optional<std::string> line() {
    char buf[8192];
    if (std::fgets(buf, sizeof buf, out_) == nullptr) return std::nullopt;
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
};

TEST(KavIpc, SignsInRestoresTheSessionAndReportsIt) {
  const std::string fake_agent = bin_dir() + "/fake-agent";
  const std::string kav_ipc = bin_dir() + "/kav-ipc";
  ASSERT_TRUE(fs::exists(fake_agent) && fs::exists(kav_ipc)) << "build the fake-agent and kav-ipc targets first";

  Child agent({fake_agent}, {});
  ASSERT_TRUE(agent.started());
  auto first = agent.line();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->starts_with("gateway http://127.0.0.1:")) << *first;
  const int port = std::stoi(first->substr(first->rfind(':') + 1));

  // A data folder whose configuration points at the fake agent.
  const fs::path home = fs::temp_directory_path() / ("kav-ipc-e2e-" + std::to_string(::getpid()));
  fs::create_directories(home / "com.vantorel.kav");
  const Json endpoint = {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", port}};
  const Json config = {{"config",
                        {{"gateway",
                          {{"groups", {{{"id", "local"}, {"name", "Agente local"}, {"dashboard", endpoint}, {"gateway", endpoint},
                                        {"builtin", false}}}},
                           {"active_group_id", "local"}}}}}};
  std::ofstream(home / "com.vantorel.kav" / "kav-config.json") << config.dump();

  const Json login = {{"username", kFakeUsername}, {"password", kFakePassword}, {"remember", true}};
  Child ipc({kav_ipc, "login", login.dump(), "current_session", "{}", "is_authenticated", "{}"},
            {"XDG_DATA_HOME=" + home.string(), "KAV_KEYRING=memory", "KAV_LOG=off"});
  ASSERT_TRUE(ipc.started());
  std::vector<std::string> lines;
  while (auto l = ipc.line()) lines.push_back(*l);
  const int exit_code = ipc.wait();
  std::error_code ec;
  fs::remove_all(home, ec);

  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(exit_code, 0);
  for (int i = 0; i < 2; ++i) {
    const Json session = Json::parse(lines[i]);
    EXPECT_EQ(session["username"], kFakeUsername) << lines[i];
    EXPECT_EQ(session["gateway_key_obtained"], true) << lines[i];
    EXPECT_TRUE(session["expires_at"].get<std::string>().ends_with("Z"));
  }
  EXPECT_EQ(lines[2], "true");
}

}  // namespace
}  // namespace kav::test
