// A path the page hands over is used only when the user gave that very file to that
// window (a drop, a dialog), once on each road, for a short time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/registry.hpp"
#include "commands/personalizacion.hpp"
#include "core/dispatcher.hpp"
#include "core/path_grants.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a folder with one real file, a subfolder and a symbolic link to the file. The
// process id in its name keeps test processes running side by side apart, and SetUp clears what an
// earlier run may have left under the same name.
class PathGrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kav-grants-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "nota.txt") << "hola";
    fs::create_symlink(dir / "nota.txt", dir / "enlace.txt");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PathGrantsTest, OnceOnEachRoadForTheWindowThatWasGivenTheFile) {
  // Times are passed in explicitly, so expiry is tested by adding to t0 and nothing has to sleep.
  const auto t0 = PathGrants::Clock::now();
  const std::string file = (dir / "nota.txt").string();
  struct Case {
    const char* what;
    std::string granted;  // the path as the window reported it
    std::string window;
    std::string asked;
    PathRoad road;
    std::chrono::seconds later;
    bool allowed;
  };
  // A grant follows the file, not its spelling: sub/../nota.txt and enlace.txt both lead to
  // nota.txt and match, while the bare relative name is refused. The lifetime excludes its end:
  // kLifetime - 1s after the grant is still allowed, exactly kLifetime is not.
  const Case cases[] = {
      {"the file itself", file, "main", file, PathRoad::Command, 0s, true},
      {"through the facilities", file, "main", file, PathRoad::Facility, 0s, true},
      {"named another way", file, "main", (dir / "sub" / ".." / "nota.txt").string(), PathRoad::Command, 0s, true},
      {"through a link to it", (dir / "enlace.txt").string(), "main", file, PathRoad::Command, 0s, true},
      {"another window", file, "avatar-widget", file, PathRoad::Command, 0s, false},
      {"another file", file, "main", "/etc/passwd", PathRoad::Command, 0s, false},
      {"the folder above", file, "main", dir.string(), PathRoad::Command, 0s, false},
      {"a relative path", file, "main", "nota.txt", PathRoad::Command, 0s, false},
      {"just before it expires", file, "main", file, PathRoad::Command, PathGrants::kLifetime - 1s, true},
      {"once expired", file, "main", file, PathRoad::Command, PathGrants::kLifetime, false},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no grant carries over from the row before.
    PathGrants grants;
    grants.grant(c.window, c.granted, t0);
    EXPECT_EQ(grants.take("main", c.asked, c.road, t0 + c.later), c.allowed) << c.what;
    // Asked again at the same instant and on the same road, so only the first use can explain the
    // refusal, not the passing of time.
    if (c.allowed) EXPECT_FALSE(grants.take("main", c.asked, c.road, t0 + c.later)) << c.what << ": used twice";
  }

  // The two roads are apart: a preview read does not use up the upload, nor the reverse.
  PathGrants grants;
  // One grant call opens both roads. Each take closes its own, and nothing is held once both are
  // used.
  grants.grant("main", file, t0);
  EXPECT_TRUE(grants.take("main", file, PathRoad::Facility, t0));
  EXPECT_TRUE(grants.take("main", file, PathRoad::Command, t0));
  EXPECT_EQ(grants.held(), 0u);
}

TEST_F(PathGrantsTest, AFloodOfGrantsKeepsTheNewestWithinTheBound) {
  PathGrants grants;
  const auto t0 = PathGrants::Clock::now();
  // The grants are a millisecond apart, which makes f0 the oldest. None of these files exists on
  // disk, so a grant and its take work for a missing file too.
  for (std::size_t i = 0; i < PathGrants::kMaxHeld; ++i)
    grants.grant("main", (dir / ("f" + std::to_string(i))).string(), t0 + std::chrono::milliseconds(i));
  EXPECT_LE(grants.held(), PathGrants::kMaxHeld);
  const std::string last = (dir / ("f" + std::to_string(PathGrants::kMaxHeld - 1))).string();
  EXPECT_TRUE(grants.take("main", last, PathRoad::Command, t0 + 5s));
  EXPECT_FALSE(grants.take("main", (dir / "f0").string(), PathRoad::Command, t0 + 5s)) << "the oldest went first";
}

// The commands that read a path from the page: nothing the user did not give the window.
TEST_F(PathGrantsTest, CommandsReadOnlyWhatTheUserGaveTheWindow) {
  test::TestApp app;
  Dispatcher d(app.state);
  register_carpetas_commands(d);
  register_personalizacion_commands(d);
  const std::string file = (dir / "nota.txt").string();
  // True only when the call failed with the kPathNotGiven message. A command failing for some
  // other reason, such as an unreadable file, gives false and cannot pass for a refusal.
  auto refused = [&](const std::string& name, const std::string& ruta, const std::string& window) {
    auto r = d.call(name, {{"ruta", ruta}}, window);
    if (r.ok) return false;
    return r.value.is_object() && r.value.value("message", "").find(kPathNotGiven) != std::string::npos;
  };
  for (const char* command : {"leer_archivo_arrastrado", "subir_logo"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(refused(command, "/etc/passwd", "main"));
    EXPECT_TRUE(refused(command, file, "main")) << "never dropped";
  }
  // The grant is for main alone. The refused try from the other window comes first and must not
  // use it up, since the read from main after it has to succeed.
  app.services->path_grants->grant("main", file);
  EXPECT_TRUE(refused("leer_archivo_arrastrado", file, "avatar-widget")) << "dropped on the other window";
  auto read = d.call("leer_archivo_arrastrado", {{"ruta", file}}, "main");
  ASSERT_TRUE(read.ok) << read.value.dump();
  // This is the base64 of the four bytes of "hola" that SetUp wrote, so the content was read and
  // not just the path accepted.
  EXPECT_EQ(read.value["base64"], "aG9sYQ==");
  EXPECT_TRUE(refused("leer_archivo_arrastrado", file, "main")) << "a second read of one drop";
}

}  // namespace
}  // namespace kav
