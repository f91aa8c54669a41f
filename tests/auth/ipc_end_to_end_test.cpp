// The headless harness against the standalone fake agent:
//   kav-ipc login '{…}' current_session {} is_authenticated {}
// prints the session record twice and then true.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "child_process.hpp"
#include "fake_agent_auth.hpp"
#include "base/json.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;

// Starts the fake agent as a child process, learns its port from the first line it prints, and
// writes a configuration in a temporary data folder that points there. One run of kav-ipc then
// takes three command and argument pairs, so the later two commands report on the session that the
// first one opened.
TEST(KavIpc, SignsInRestoresTheSessionAndReportsIt) {
  const std::string fake_agent = bin_dir() + "/fake-agent";
  const std::string kav_ipc = bin_dir() + "/kav-ipc";
  ASSERT_TRUE(fs::exists(fake_agent) && fs::exists(kav_ipc)) << "build the fake-agent and kav-ipc targets first";

  ChildProcess agent({fake_agent}, {});
  ASSERT_TRUE(agent.started());
  auto first = agent.line();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->starts_with("gateway http://127.0.0.1:")) << *first;
  const int port = std::stoi(first->substr(first->rfind(':') + 1));

  // A data folder whose configuration points at the fake agent.
  const fs::path home = fs::temp_directory_path() / ("kav-ipc-e2e-" + std::to_string(::getpid()));
  write_local_agent_config(home, port);

  const Json login = {{"username", kFakeUsername}, {"password", kFakePassword}, {"remember", true}};
  ChildProcess ipc({kav_ipc, "login", login.dump(), "current_session", "{}", "is_authenticated", "{}"},
                   {"XDG_DATA_HOME=" + home.string(), "KAV_KEYRING=memory", "KAV_LOG=off"});
  ASSERT_TRUE(ipc.started());
  std::vector<std::string> lines;
  while (auto l = ipc.line()) lines.push_back(*l);
  // Waiting comes after the output is read to its end, since a child blocked on a full pipe would
  // not exit. The folder goes before the assertions, because a failed ASSERT leaves the test at
  // once.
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
