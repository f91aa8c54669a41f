// The request path's encoder under an 8-bit locale, as the toolkit sets one from the
// environment: bytes >= 0x80 are letters there for the C library, never for the encoder.
// The locale is built for the test (localedef into a temporary folder, LOCPATH).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "gateway/addressing.hpp"
#include "gateway/http.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Builds es_ES.ISO-8859-1 into a fresh folder and switches the process to it; an empty
// text when that worked, else why not.
std::string switch_to_latin1_locale(const fs::path& dir) {
  const std::string command =
      fmt::format("localedef -i es_ES -f ISO-8859-1 '{}' >/dev/null 2>&1", (dir / "es_ES.ISO-8859-1").string());
  const int rc = std::system(command.c_str());
  if (rc == -1 || !WIFEXITED(rc) || (WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 1)) {
    return "localedef could not build es_ES.ISO-8859-1 (the locale sources of the C library are missing)";
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_ALL, "es_ES.ISO-8859-1") == nullptr) return "the built locale could not be loaded";
  if (!std::isalnum(0xF1)) return "the built locale does not count 0xF1 as a letter";
  return {};
}

TEST(PathEncoding, NonAsciiBytesAreEscapedUnderALatin1Locale) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kav-locale-{}", ::getpid());
  fs::create_directories(dir);
  const std::string why_not = switch_to_latin1_locale(dir);
  if (!why_not.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << why_not;
  }
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"\xC3\xB1", "%C3%B1"},                  // ñ in UTF-8
      {"\xF1", "%F1"},                         // ñ in Latin-1: a letter for this locale
      {"\xAA\xB5\xBA\xC0\xDF\xFF", "%AA%B5%BA%C0%DF%FF"},  // ª µ º À ß ÿ, letters all
      {"caf\xC3\xA9-2", "caf%C3%A9-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::encode_path_segment(c.in), c.out) << c.in;
    EXPECT_EQ(http::encode_query_value(c.in), c.out) << c.in;
    EXPECT_EQ(path_segment(c.in), c.out) << c.in;
  }
  // A header name is an ASCII token here too.
  http::Client client;
  http::Request req("GET", "http://127.0.0.1:9/");
  req.headers.set("X-Ma\xF1ana", "1");
  try {
    client.send(req);
    ADD_FAILURE() << "a header name with a Latin-1 letter was sent";
  } catch (const http::TransportError& e) {
    EXPECT_STREQ(e.what(), "invalid header name");
  }
  std::setlocale(LC_ALL, "C");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kav
