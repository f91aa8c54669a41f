// The headless harness against the standalone fake agent: the session list comes from
// the agent, then, with the agent stopped, from the cache; tags set in one run are there
// in the next.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "child_process.hpp"
#include "base/json.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;

// Each test has a data directory of its own that lasts through all its run calls. Every run is a
// new process, so whatever a later run still knows must have been read from that directory or from
// the agent.
class KavIpcSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's
    // directories.
    home_ = fs::temp_directory_path() / ("kav-ipc-sesiones-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an interrupted run could have the same name.
    fs::remove_all(home_);
    fs::create_directories(home_ / "com.vantorel.kav");
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(home_, ec);
  }
  void point_config_at(int port) { write_local_agent_config(home_, port); }
  // The calls alternate between a command name and its JSON arguments, and each pair prints one
  // line: four strings give two lines, in the same order.
  std::vector<std::string> run(const std::vector<std::string>& calls) {
    std::vector<std::string> argv = {bin_dir() + "/kav-ipc"};
    argv.insert(argv.end(), calls.begin(), calls.end());
    ChildProcess ipc(argv, {"XDG_DATA_HOME=" + home_.string(), "KAV_KEYRING=memory", "KAV_LOG=off"});
    EXPECT_TRUE(ipc.started());
    return ipc.all_lines();
  }
  // Keeps the order of the list, so comparing two results compares the sorting too.
  static std::vector<std::string> ids(const std::string& line) {
    std::vector<std::string> out;
    for (const auto& s : Json::parse(line)) out.push_back(s["id"]);
    return out;
  }

  fs::path home_;
};

// A loopback port that refuses every connection for as long as this lives: bound, never
// listened on, so no other server of a parallel test can take it.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The port stays zero, which lets the system choose a free one. getsockname then tells which
    // one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("no loopback port to hold");
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  // Holding this descriptor open is what keeps the port taken.
  int fd_;
  int port_ = 0;
};

TEST_F(KavIpcSessions, ListsFromTheAgentThenFromTheCacheWhenItStops) {
  const std::string fake_agent = bin_dir() + "/fake-agent";
  ASSERT_TRUE(fs::exists(fake_agent) && fs::exists(bin_dir() + "/kav-ipc"))
      << "build the fake-agent and kav-ipc targets first";
  auto agent = std::make_unique<ChildProcess>(std::vector<std::string>{fake_agent}, std::vector<std::string>{});
  ASSERT_TRUE(agent->started());
  auto first = agent->line();
  ASSERT_TRUE(first && first->starts_with("gateway http://127.0.0.1:")) << first.value_or("(nothing)");
  point_config_at(std::stoi(first->substr(first->rfind(':') + 1)));

  // The messages of this session are requested while the agent is up, because the offline search
  // below can only find what is in the cache.
  auto online = run({"list_sessions", "{}", "list_messages", R"({"sessionId":"20251205_093000_dk01"})"});
  ASSERT_EQ(online.size(), 2u) << ::testing::PrintToString(online);
  const auto listed = ids(online[0]);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "20251210_160000_dk03");
  EXPECT_EQ(Json::parse(online[0])[0]["is_active"], true);

  agent.reset();  // the agent is gone
  // Its port is free for any other test's server to take; the configuration points where
  // nothing can answer, as a stopped agent's address does.
  ClosedPort gone;
  point_config_at(gone.port());
  auto offline = run({"list_sessions", "{}", "search_sessions", R"({"query":"cancion"})"});
  ASSERT_EQ(offline.size(), 2u) << ::testing::PrintToString(offline);
  // The same sessions in the same order. Only is_active differs, since a cached session is not
  // reported as active.
  EXPECT_EQ(ids(offline[0]), listed);
  EXPECT_EQ(Json::parse(offline[0])[0]["is_active"], false) << "answered from the cache";
  const Json search = Json::parse(offline[1]);
  EXPECT_EQ(search["origen"], "local");
  ASSERT_EQ(search["aciertos"].size(), 1u) << offline[1];
  EXPECT_EQ(search["aciertos"][0]["snippet"], "Escríbeme una >>>CANCIÓN<<< para el cumpleaños de mamá");
}

TEST_F(KavIpcSessions, TagsPersistAcrossRuns) {
  ASSERT_TRUE(fs::exists(bin_dir() + "/kav-ipc")) << "build the kav-ipc target first";
  // The name has spaces at both ends, and the last run expects it without them.
  auto first = run({"get_tags_state", "{}", "create_tag", R"({"name":" Viaje a Cádiz ","color":"#ff8800"})"});
  ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
  const std::string tag_id = Json::parse(first[1])["id"];

  const Json assign = {{"sessionId", "20251210_160000_dk03"}, {"tagIds", {tag_id, "tag-trabajo"}}};
  // The first call assigns two tags and the second pins the session. The third tries to replace
  // the tags with one that does not exist, which the foreign key refuses.
  auto second = run({"set_session_tags", assign.dump(), "toggle_pinned_session",
                     R"({"sessionId":"20251210_160000_dk03"})", "set_session_tags",
                     R"({"sessionId":"20251210_160000_dk03","tagIds":["tag-borrada"]})"});
  ASSERT_EQ(second.size(), 3u) << ::testing::PrintToString(second);
  EXPECT_EQ(second[0], "null");
  EXPECT_EQ(second[1], "true");
  EXPECT_EQ(second[2], R"(error {"kind":"internal","message":"internal error: sqlite: FOREIGN KEY constraint failed"})");

  auto third = run({"get_tags_state", "{}"});
  ASSERT_EQ(third.size(), 1u);
  const Json state = Json::parse(third[0]);
  // Only one tag was created here, so the other eight were there from the start.
  EXPECT_EQ(state["tags"].size(), 9u);
  bool found = false;
  for (const auto& t : state["tags"]) found = found || (t["id"] == tag_id && t["name"] == "Viaje a Cádiz");
  EXPECT_TRUE(found) << third[0];
  std::vector<std::string> assigned = state["session_tags"]["20251210_160000_dk03"];
  // The new tag's id is not known in advance, so both lists are sorted and the comparison ignores
  // the order of assignment.
  std::sort(assigned.begin(), assigned.end());
  std::vector<std::string> expected = {tag_id, "tag-trabajo"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(assigned, expected) << "the failed replacement kept the earlier assignment";
  EXPECT_EQ(state["pinned_session_ids"], Json::array({"20251210_160000_dk03"}));
}

}  // namespace
}  // namespace kav::test
