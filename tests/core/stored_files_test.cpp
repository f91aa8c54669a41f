// The files the program keeps: who may read them, what a killed writer leaves behind,
// and two processes saving the configuration at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "child_process.hpp"
#include "core/db.hpp"
#include "base/json.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / fmt::format("kav-stored-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(StoredFiles, TheCacheDatabaseAndItsJournalFilesAreTheUsersOnly) {
  const auto dir = fresh_dir("db");
  const mode_t old_mask = ::umask(022);  // the usual mask would give 0644
  {
    auto db = CacheDb::open(dir / "local-cache.sqlite3");
    std::lock_guard l(db->mu);
    db->conn.exec("INSERT INTO tags (id, name, color, icon, created_at) VALUES ('t', 'n', 'c', 'i', 'x')");
    ASSERT_TRUE(fs::exists(dir / "local-cache.sqlite3-wal"));
    for (const char* f : {"local-cache.sqlite3", "local-cache.sqlite3-wal", "local-cache.sqlite3-shm"})
      EXPECT_EQ(mode_of(dir / f), 0600u) << f;
  }
  // A database made by an older version with a wider mode is narrowed at the next open.
  ::chmod((dir / "local-cache.sqlite3").c_str(), 0644);
  auto again = CacheDb::open(dir / "local-cache.sqlite3");
  EXPECT_EQ(mode_of(dir / "local-cache.sqlite3"), 0600u);
  ::umask(old_mask);
  fs::remove_all(dir);
}

TEST(StoredFiles, TemporaryFilesOfKilledWritersGoAndThoseOfLiveOnesStay) {
  const auto dir = fresh_dir("tmp");
  // A pid that is surely gone: a child that has been reaped.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const auto stale = dir / fmt::format(".kav-config.json.tmp-{}-3", dead);
  const auto live_parent = dir / fmt::format(".kav-config.json.tmp-{}-0", ::getppid());
  const auto own = dir / fmt::format(".runs_en_curso.json.tmp-{}-1", ::getpid());
  const auto other = dir / ".notes.tmp-stuff";
  const auto data = dir / "kav-config.json";
  for (const auto& f : {stale, live_parent, own, other, data}) std::ofstream(f) << "{}";

  EXPECT_EQ(remove_stale_temp_files(dir), 1u);
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& f : {live_parent, own, other, data}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(remove_stale_temp_files(dir / "missing"), 0u) << "a missing folder is no failure";
  fs::remove_all(dir);
}

// Two harness processes add connection groups at the same time: every one of them is in
// the file at the end, and the file is valid JSON.
TEST(StoredFiles, TwoProcessesSavingTheConfigurationLoseNoChange) {
  const auto home = fresh_dir("two-writers");
  const int kEach = 40;
  auto script = [&](const std::string& prefix) {
    auto file = home / (prefix + ".txt");
    std::ofstream out(file);
    for (int i = 0; i < kEach; ++i) {
      Json group = {{"id", fmt::format("{}-{}", prefix, i)},
                    {"name", fmt::format("Grupo {} {}", prefix, i)},
                    {"dashboard", {{"host", "dash.local"}, {"standard_port", false}, {"port", 9119}}},
                    {"gateway", {{"host", "gw.local"}, {"standard_port", false}, {"port", 8642}}},
                    {"builtin", false}};
      out << "save_endpoint_group " << Json{{"group", group}}.dump() << "\n";
    }
    return file;
  };
  const auto a_file = script("a");
  const auto b_file = script("b");
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + home.string(), "KAV_KEYRING=memory", "KAV_LOG=off"};
  const std::string ipc = test::bin_dir() + "/kav-ipc";
  test::ChildProcess a({"/bin/sh", "-c", ipc + " < " + a_file.string()}, env);
  test::ChildProcess b({"/bin/sh", "-c", ipc + " < " + b_file.string()}, env);
  ASSERT_TRUE(a.started() && b.started());
  a.read_all();
  b.read_all();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  std::ifstream in(home / "com.vantorel.kav" / "kav-config.json");
  Json doc = Json::parse(in);
  std::set<std::string> ids;
  for (const auto& g : doc["config"]["gateway"]["groups"]) ids.insert(g["id"].get<std::string>());
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(ids.count(fmt::format("a-{}", i))) << "a-" << i << " lost";
    EXPECT_TRUE(ids.count(fmt::format("b-{}", i))) << "b-" << i << " lost";
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace kav
