// Where the program keeps its data when the environment says little or nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/state_setup.hpp"
#include "environment.hpp"

namespace kav::test {
namespace {

TEST(DataDir, NeverASharedFolderWhenHomeIsMissing) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::filesystem::path from_passwd = std::filesystem::path(pw->pw_dir) / ".local/share/com.vantorel.kav";
  struct {
    std::optional<std::string> xdg, home;
    std::filesystem::path want;
  } cases[] = {
      {"/srv/datos", "/home/ana", "/srv/datos/com.vantorel.kav"},
      {std::nullopt, "/home/ana", "/home/ana/.local/share/com.vantorel.kav"},
      {"relativo", "/home/ana", "/home/ana/.local/share/com.vantorel.kav"},
      // No HOME, an empty one or a relative one: the password database's home, not /tmp.
      {std::nullopt, std::nullopt, from_passwd},
      {"", "", from_passwd},
      {std::nullopt, "casa", from_passwd},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_data_dir(), c.want) << c.xdg.value_or("(none)") << " " << c.home.value_or("(none)");
  }
}

// A user that the password database does not know, without HOME: start-up stops with a
// clear error instead of picking a folder any user could have made first.
TEST(DataDir, NoHomeAtAllIsAClearError) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
  uid_t unknown = 54321;
  while (getpwuid(unknown) != nullptr) ++unknown;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (setuid(unknown) != 0) _exit(3);
    try {
      (void)default_data_dir();
    } catch (const NoDataFolder& e) {
      _exit(std::string(e.what()).find("no se pudo determinar la carpeta de datos") == 0 ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kav::test
