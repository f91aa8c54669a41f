// Where the runtime's executable, home and memory files are found.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fake_ostrel.hpp"
#include "commands/runtime/local_runtime.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kav-rt-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, so it needs the string's own
    // writable buffer and not a literal.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Files are not executable by default, so a test has to pass kExec for one that should be found.
  // Missing parent folders are created on the way.
  fs::path file(const std::string& rel, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) const {
    fs::path p = path / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the permissions are set.
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
    return p;
  }
  fs::path path;
};

constexpr auto kExec = fs::perms::owner_all;

TEST(FindExecutable, FirstExecutableFileInPathOrderWins) {
  TempDir t;
  t.file("a/ostrel");                      // not executable
  fs::create_directories(t.path / "b/ostrel");  // a folder of that name
  auto c = t.file("c/ostrel", kExec);
  auto d = t.file("d/ostrel", kExec);
  // The list starts with an empty entry, followed by a missing folder, a file without execute
  // permission and a folder named ostrel. All of them must be passed over to reach c, and d,
  // equally good, shows that the search stops at the first match.
  std::string path_list = ":" + (t.path / "missing").string() + ":" + (t.path / "a").string() + ":" +
                          (t.path / "b").string() + ":" + (t.path / "c").string() + ":" + (t.path / "d").string();
  auto found = find_executable("ostrel", path_list);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, c);
}

TEST(FindExecutable, AbsentGivesNothing) {
  TempDir t;
  t.file("a/ostrel");  // present but not executable
  EXPECT_FALSE(find_executable("ostrel", (t.path / "a").string()));
  EXPECT_FALSE(find_executable("ostrel", ""));
}

TEST(FindExecutable, EmptyEntryNeverMeansTheCurrentFolder) {
  TempDir t;
  t.file("ostrel", kExec);
  auto old = fs::current_path();
  // The executable sits in the current folder, so reading an empty entry as "." would find it. The
  // old folder is put back before TempDir deletes this one.
  fs::current_path(t.path);
  auto found = find_executable("ostrel", ":");
  fs::current_path(old);
  EXPECT_FALSE(found);
}

// A "~" in PATH is normally expanded by the shell before it is stored; here it arrives as written,
// and the lookup itself has to replace it with HOME.
TEST(FindExecutable, TildeEntryIsTheUserHome) {
  TempDir t;
  auto exe = t.file("tools/bin/ostrel", kExec);
  ScopedEnv home("HOME", t.path.string());
  auto found = find_executable("ostrel", "~/tools/bin");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, exe);
}

TEST(FindOstrelExecutable, ReadsThePathVariable) {
  test::FakeOstrel fake;
  ScopedEnv path("PATH", fake.dir().string() + ":/usr/bin:/bin");
  auto found = find_ostrel_executable();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fake.executable());
}

TEST(RuntimeHome, ConfiguredThenVariableThenUserHome) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv var("OSTREL_HOME", "/srv/agent");
    // The configured text is taken as it is, "~" included.
    EXPECT_EQ(runtime_home(std::string("~/custom")), fs::path("~/custom"));
    EXPECT_EQ(runtime_home(std::nullopt), fs::path("/srv/agent"));
  }
  {
    // A variable that is set but empty still counts as set: it gives an empty path, not the folder
    // under HOME.
    ScopedEnv var("OSTREL_HOME", "");
    EXPECT_EQ(runtime_home(std::nullopt), fs::path(""));
  }
  // Passing nullopt removes the variable, which is the only case here that reaches HOME.
  ScopedEnv var("OSTREL_HOME", std::nullopt);
  EXPECT_EQ(runtime_home(std::nullopt), fs::path("/home/someone/.ostrel"));
}

TEST(MemoryFiles, ListsExistingFilesInFixedOrder) {
  TempDir t;
  // Created in the opposite order to the one expected, so the result cannot come from creation
  // order.
  t.file("memory.md");
  t.file("USER.md");
  auto files = memory_files(t.path.string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (t.path / "USER.md").string());
  EXPECT_EQ(files[1], (t.path / "memory.md").string());

  // Needs a file system that tells "MEMORY.md" from "memory.md"; otherwise the two would be one
  // entry.
  fs::create_directories(t.path / "MEMORY.md");  // a folder of that name counts too
  EXPECT_EQ(memory_files(t.path.string()).size(), 3u);
  EXPECT_TRUE(memory_files((t.path / "nowhere").string()).empty());
}

}  // namespace
}  // namespace kav
