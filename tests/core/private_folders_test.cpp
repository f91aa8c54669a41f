// The folders of the program's data are their user's alone, under the usual mask (022): made
// 0700, an older one left open to others narrowed with what it holds, a linked folder followed,
// and the cookie file private before the browser engine opens it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/state_setup.hpp"
#include "platform/files.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

class PrivateFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    mask_ = ::umask(022);
    root_ = fs::temp_directory_path() / ("kav-private-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    ::umask(mask_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  mode_t mask_ = 022;
  fs::path root_;
};

TEST_F(PrivateFolders, MadeNarrowedOrFollowedButNeverOpenToOthers) {
  // New, with a parent that does not exist yet (made as usual).
  ASSERT_TRUE(platform::make_private_folder(root_ / "nueva" / "datos"));
  EXPECT_EQ(mode_of(root_ / "nueva" / "datos"), 0700u);
  EXPECT_EQ(mode_of(root_ / "nueva"), 0755u);

  // Left open by an older version: narrowed, with the folders and files in it.
  const fs::path vieja = root_ / "vieja";
  fs::create_directories(vieja / "perfil" / "cache");
  std::ofstream(vieja / "perfil" / "cookies.sqlite") << "x";
  std::ofstream(vieja / "perfil" / "cache" / "entrada") << "y";
  ::chmod(vieja.c_str(), 0755);
  ASSERT_TRUE(platform::make_private_folder(vieja));
  for (const auto& p : {vieja, vieja / "perfil", vieja / "perfil" / "cache"}) EXPECT_EQ(mode_of(p), 0700u) << p;
  for (const auto& p : {vieja / "perfil" / "cookies.sqlite", vieja / "perfil" / "cache" / "entrada"})
    EXPECT_EQ(mode_of(p), 0600u) << p;

  // Moved elsewhere and linked back: the folder it leads to is narrowed.
  const fs::path lejos = root_ / "lejos";
  fs::create_directories(lejos);
  ::chmod(lejos.c_str(), 0755);
  fs::create_directory_symlink(lejos, root_ / "enlace");
  EXPECT_TRUE(platform::make_private_folder(root_ / "enlace"));
  EXPECT_EQ(mode_of(lejos), 0700u);

  // A file in its place is no folder.
  std::ofstream(root_ / "fichero") << "z";
  EXPECT_FALSE(platform::make_private_folder(root_ / "fichero"));

  // The cookie file, made before the engine opens it, and its journals narrowed.
  std::ofstream(root_ / "nueva" / "datos" / "cookies.sqlite-wal") << "w";
  ASSERT_TRUE(platform::make_private_file(root_ / "nueva" / "datos" / "cookies.sqlite"));
  EXPECT_EQ(mode_of(root_ / "nueva" / "datos" / "cookies.sqlite"), 0600u);
  EXPECT_EQ(mode_of(root_ / "nueva" / "datos" / "cookies.sqlite-wal"), 0600u);
}

TEST_F(PrivateFolders, TheStartMakesTheDataFolderAndNarrowsAnOpenBrowserProfile) {
  test::TestApp app;
  const fs::path datos = root_ / "datos" / "com.vantorel.kav";
  fs::create_directories(datos / "navegador");
  ::chmod(datos.c_str(), 0755);
  std::ofstream(datos / "navegador" / "cookies.sqlite") << "galletas";
  app.services->data_dir = datos;
  app.state = build_app_state(app.services);
  EXPECT_EQ(mode_of(datos), 0700u);
  EXPECT_EQ(mode_of(datos / "navegador"), 0700u);
  EXPECT_EQ(mode_of(datos / "navegador" / "cookies.sqlite"), 0600u);
  EXPECT_EQ(mode_of(datos / "local-cache.sqlite3"), 0600u);
}

}  // namespace
}  // namespace kav
