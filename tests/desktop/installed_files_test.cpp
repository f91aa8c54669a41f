// What `cmake --install` puts on the desktop, checked with the desktop's own validators: the
// desktop entry, the software centre's metainfo and the icons in every size a panel asks for.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Ran {
  int code = -1;
  std::string output;
};

Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> png_size(const fs::path& p) {
  const std::string b = read(p);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (unsigned(uint8_t(b[at])) << 24) | (unsigned(uint8_t(b[at + 1])) << 16) | (unsigned(uint8_t(b[at + 2])) << 8) |
           unsigned(uint8_t(b[at + 3]));
  };
  return {be(16), be(20)};
}

class InstalledFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("KAV_TEST_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    prefix_ = fs::temp_directory_path() / ("kav-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    const Ran r = run("cmake --install " + quoted(bin) + " --prefix " + quoted(prefix_));
    ASSERT_EQ(r.code, 0) << r.output;
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }

  static fs::path share() { return prefix_ / "share"; }
  static inline fs::path prefix_;
};

TEST_F(InstalledFiles, TheDesktopEntryPassesTheValidatorAndNamesTheWindowClass) {
  const fs::path entry = share() / "applications" / "com.vantorel.kav.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const Ran v = run("desktop-file-validate " + quoted(entry));
  EXPECT_EQ(v.code, 0) << v.output;
  EXPECT_EQ(v.output, "") << "warnings or hints from the validator";
  const std::string text = read(entry);
  EXPECT_THAT(text, HasSubstr("\nStartupWMClass=com.vantorel.kav\n"));
  EXPECT_THAT(text, HasSubstr("\nIcon=com.vantorel.kav\n"));
  // The program takes no files or addresses: no field code after it.
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + (prefix_ / "bin" / "kav").string() + "\"\n"));
  // Menus and launchers search and describe it in each of the interface's languages.
  for (const char* key : {"Comment", "Keywords"}) {
    EXPECT_THAT(text, HasSubstr(std::string("\n") + key + "=")) << key;
    for (const char* lang : {"es", "ca", "ca@valencia", "gl", "eu", "en"})
      EXPECT_THAT(text, HasSubstr(std::string("\n") + key + "[" + lang + "]=")) << key << "[" << lang << "]";
  }
}

TEST_F(InstalledFiles, TheMetainfoPassesTheValidatorAndLaunchesTheEntry) {
  const fs::path info = share() / "metainfo" / "com.vantorel.kav.metainfo.xml";
  ASSERT_TRUE(fs::exists(info));
  const Ran v = run("appstreamcli validate --pedantic --no-net --no-color " + quoted(info));
  EXPECT_EQ(v.code, 0) << v.output;
  // Not even a pedantic remark (a release list missing was one).
  for (const char* mark : {"E:", "W:", "I:", "P:"}) EXPECT_THAT(v.output, Not(HasSubstr(mark))) << v.output;
  EXPECT_THAT(read(info), HasSubstr("<launchable type=\"desktop-id\">com.vantorel.kav.desktop</launchable>"));
  // The release the software centre lists is the program's own version.
  const Ran version = run(quoted(prefix_ / "bin" / "kav") + " --version");
  ASSERT_EQ(version.code, 0) << version.output;
  const std::string number = version.output.substr(version.output.rfind(' ') + 1, version.output.find('\n') - version.output.rfind(' ') - 1);
  EXPECT_THAT(read(info), HasSubstr("<release version=\"" + number + "\"")) << version.output;
}

// Started from a terminal or a script, the program answers what it knows and refuses the rest
// with its usage on the error stream and the exit code of a usage error, before any window.
TEST_F(InstalledFiles, TheProgramAnswersItsOptionsAndRefusesAnyOther) {
  const std::string kav = quoted(prefix_ / "bin" / "kav");
  struct Case {
    std::string args;
    int code;
    bool usage_on_stderr;
  };
  for (const Case& c : {Case{"--help", 0, false}, Case{"-h", 0, false}, Case{"--version", 0, false},
                        Case{"--bogus", 2, true}, Case{"-x", 2, true}, Case{"https://ejemplo.es", 2, true},
                        Case{"--version --bogus", 2, true}, Case{"-- --help", 2, true}}) {
    const fs::path err = prefix_ / "stderr.txt";
    const Ran r = run("{ env -u DISPLAY -u WAYLAND_DISPLAY " + kav + " " + c.args + " 2>" + quoted(err) + "; }");
    const std::string stderr_text = read(err);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output << stderr_text;
    if (c.usage_on_stderr) {
      EXPECT_EQ(r.output, "") << c.args;
      EXPECT_THAT(stderr_text, HasSubstr("Uso: kav")) << c.args;
      EXPECT_THAT(stderr_text, HasSubstr(c.args.substr(c.args.rfind(' ') + 1))) << c.args << ": names what it refused";
    } else {
      EXPECT_EQ(stderr_text, "") << c.args;
      EXPECT_THAT(r.output, c.args.find("version") != std::string::npos ? HasSubstr("Kav·") : HasSubstr("Uso: kav")) << c.args;
    }
  }
}

TEST_F(InstalledFiles, IconsComeInEverySizeAndAsScalableAndSymbolicDrawings) {
  const fs::path hicolor = share() / "icons" / "hicolor";
  for (unsigned size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const fs::path png = hicolor / dir / "apps" / "com.vantorel.kav.png";
    ASSERT_TRUE(fs::exists(png)) << png;
    EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
  }
  for (const fs::path svg : {hicolor / "scalable" / "apps" / "com.vantorel.kav.svg",
                             hicolor / "symbolic" / "apps" / "com.vantorel.kav-symbolic.svg"}) {
    ASSERT_TRUE(fs::exists(svg)) << svg;
    EXPECT_THAT(read(svg), HasSubstr("<svg")) << svg;
    EXPECT_THAT(read(svg), HasSubstr("viewBox=")) << svg;
  }
}

}  // namespace
