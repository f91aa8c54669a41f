// Whole-file replacement of user data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Returns the whole content; a file that cannot be opened gives an empty string, the same as an
// empty file.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives bare names in whatever order the file system lists them, so a test expecting several names
// has to sort them.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// The process id and test name keep parallel test processes out of each other's folder. `SetUp`
// only removes leftovers; creating the folder is left to the writer under test.
struct AtomicFile : ::testing::Test {
  fs::path dir = fs::temp_directory_path() /
                 ("kav-atomic-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(dir, ec);
  }
};

TEST_F(AtomicFile, CreatesTheFolderReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path file = dir / "sub" / "store.json";
  write_file_atomically(file, std::string(100000, 'a'));
  // Much shorter than the first content: writing over the old file without truncating it would
  // leave a tail of 'a'.
  write_file_atomically(file, "short");
  EXPECT_EQ(read(file), "short");
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{"store.json"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "user data is readable by its owner only";
}

TEST_F(AtomicFile, FailureNamesTheFileAndKeepsTheOldContent) {
  const fs::path file = dir / "store.json";
  write_file_atomically(file, "old");
  // A folder in the file's place cannot be renamed over.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inside");
  try {
    write_file_atomically(blocked, "new");
    FAIL() << "a folder was replaced";
  } catch (const AtomicWriteError& e) {
    // The message has to start with the path the caller asked for, not with that of the temporary
    // file.
    EXPECT_TRUE(std::string(e.what()).starts_with(blocked.string() + ": ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("(os error "), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(read(file), "old");
  auto names = names_in(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "store.json"})) << "the temporary file is removed";
}

}  // namespace
}  // namespace kav
