// The client-zone rule: which agent files may be asked for, and how paths are normalised.
#include <gtest/gtest.h>

#include <optional>

#include "core/command_error.hpp"
#include "gateway/client_zone.hpp"
#include "log_capture.hpp"

namespace kav {
namespace {

// Each input either comes back as the exact path to ask for or is refused with a 403 and one fixed
// text. Relative paths land under /opt/data/work, backslashes turn into slashes, and empty or "."
// segments vanish. Letter case is ignored when matching but kept in the result. A ".." is refused,
// not resolved, even in "work/../x.png".
TEST(ZonaDelCliente, RuleTable) {
  struct Case {
    const char* input;
    std::optional<const char*> accepted;  // nullopt: refused
  } cases[] = {
      {"report.pdf", "/opt/data/work/report.pdf"},
      {"./out/./chart.png", "/opt/data/work/out/chart.png"},
      {"././a.txt", "/opt/data/work/a.txt"},
      {"/opt/data/work//a/b.txt", "/opt/data/work/a/b.txt"},
      {"  /opt/data/work/a.txt\n", "/opt/data/work/a.txt"},
      {"/OPT/Data/Images/x.JPG", "/OPT/Data/Images/x.JPG"},
      {"/opt/data/images/deep/er/plot.svg", "/opt/data/images/deep/er/plot.svg"},
      {"/tmp/song.mp3", "/tmp/song.mp3"},
      {"/var/clip.WEBM", "/var/clip.WEBM"},
      {"\\opt\\data\\work\\a.txt", "/opt/data/work/a.txt"},
      {"/opt/data/images/../secrets/k.txt", std::nullopt},
      {"work/../x.png", std::nullopt},
      {"/opt/data/work/Secrets/a.txt", std::nullopt},
      {"/opt/data/work/sub/SECRETS", std::nullopt},
      {"/opt/data/work/AUTH.JSON.bak", std::nullopt},
      {"/opt/data/work/auth.json", std::nullopt},
      {"/opt/data/work/auth.jsonl", "/opt/data/work/auth.jsonl"},
      {"/opt/data/work/.env", std::nullopt},
      {"/opt/data/work/.git/config", std::nullopt},
      {"/tmp/.hidden.png", std::nullopt},
      {"/opt/data/other/notes.txt", std::nullopt},
      {"/opt/data/work", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"/tmp/archive", std::nullopt},
      {"C:\\Users\\x.png", std::nullopt},
      {"file:///opt/data/work/a.txt", std::nullopt},
      {"https://evil.example/a.png", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"./", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(validar_ruta_de_zona(c.input), *c.accepted) << "'" << c.input << "'";
      continue;
    }
    try {
      auto out = validar_ruta_de_zona(c.input);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "'" << c.input << "' accepted as " << out;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::GatewayResponse) << c.input;
      EXPECT_EQ(e.status(), 403) << c.input;
      EXPECT_EQ(e.detail(), "fuera de la zona del cliente") << c.input;
    }
  }
}

TEST(ZonaDelCliente, RefusalIsLoggedWithThePathAsGiven) {
  test::LogCapture log{"ostrel_desktop_lib::commands::zona_del_cliente"};
  EXPECT_THROW(validar_ruta_de_zona(" /opt/data/work/.env "), CommandError);
  // Two blanks follow the colon: one belongs to the message, the other to the untrimmed input.
  EXPECT_EQ(log.count(spdlog::level::warn, "archivo fuera de la zona del cliente, no se pide:  /opt/data/work/.env "), 1);
}

}  // namespace
}  // namespace kav
