// fetch_update_manifest against a fake update host on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "commands/updates.hpp"
#include "fake_update_host.hpp"
#include "core/command_error.hpp"

using namespace kav;
using kav::testing::FakeUpdateHost;
using ::testing::HasSubstr;

namespace {

// Runs fetch_update_manifest against a loopback host and checks both ways it can end, a JSON value
// or a CommandError. The fetch helper folds the two into an Outcome, so a test asserts which side
// is filled before it dereferences that side. The fetching tests pass in a ManualClock, whose
// slept() total shows whether a retry waited.
struct Outcome {
  std::optional<Json> value;
  std::optional<CommandError> error;
};

// Only CommandError becomes an Outcome; another exception type passes through and fails the
// calling test.
Outcome fetch(const std::string& address, ManualClock& clock) {
  try {
    return {fetch_update_manifest(address, clock), std::nullopt};
  } catch (const CommandError& e) {
    return {std::nullopt, e};
  }
}

TEST(FetchUpdateManifest, AnswersAnyJsonValueUnchanged) {
  FakeUpdateHost host;
  ManualClock clock;
  const std::string url = host.base() + "/updates/latest.json";
  struct Case {
    const char* body;
    Json expected;
  } cases[] = {
      {R"({"version":"0.1.43","downloads":{"android-arm64":{"url":"https://x/y.apk"}}})",
       Json::parse(R"({"version":"0.1.43","downloads":{"android-arm64":{"url":"https://x/y.apk"}}})")},
      {"null", nullptr},
      {"[1,2]", Json::array({1, 2})},
      {" \n\t {\"version\": \"1\"} \r\n", Json{{"version", "1"}}},
  };
  for (auto& c : cases) {
    host.serve("/updates/latest.json", c.body);
    auto r = fetch(url, clock);
    // The body "null" must still fill value: the optional then holds a JSON null, which differs
    // from having no answer.
    ASSERT_TRUE(r.value.has_value()) << c.body << ": " << (r.error ? r.error->debug() : "");
    EXPECT_EQ(*r.value, c.expected);
  }
  // The four fetches share this clock, so a zero total means none of them waited.
  EXPECT_EQ(clock.slept().count(), 0);
}

TEST(FetchUpdateManifest, StatusAnswersAreNeverRetried) {
  for (int status : {404, 503}) {
    FakeUpdateHost host;
    ManualClock clock;
    const std::string url = host.base() + "/updates/latest.json";
    // The body is valid JSON, so the error can come only from the status.
    host.serve("/updates/latest.json", "{}", "application/json", status);
    auto r = fetch(url, clock);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->kind(), ErrorKind::GatewayResponse);
    EXPECT_EQ(r.error->status(), status);
    EXPECT_EQ(r.error->detail(), url + " respondió " + (status == 404 ? "404 Not Found" : "503 Service Unavailable"));
    EXPECT_EQ(host.hits("/updates/latest.json"), 1);
    EXPECT_EQ(clock.slept().count(), 0);
  }
}

TEST(FetchUpdateManifest, RefusedConnectionIsTriedTwice700msApart) {
  std::string url;
  {
    // The inner scope destroys the host before the fetch, leaving url pointing at a port that
    // refuses connections.
    FakeUpdateHost gone;
    url = gone.base() + "/updates/latest.json";
  }
  ManualClock clock;
  auto r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::GatewayUnreachable);
  EXPECT_FALSE(r.error->detail().empty());
  // Two attempts have one gap between them. A total of 0 would mean no retry, and a further wait
  // would push it past 700 ms.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(700));
}

TEST(FetchUpdateManifest, BodiesThatAreNotOneJsonValue) {
  FakeUpdateHost host;
  ManualClock clock;
  const std::string url = host.base() + "/updates/latest.json";
  const std::string page = "\n  <!doctype html><html><head><title>Mantenimiento</title></head><body>" +
                           std::string(200, 'x') + "</body></html>";
  host.serve("/updates/latest.json", page, "text/html");
  auto r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::Internal);
  // The page opens with a newline and two spaces. Skipping those 3 characters and taking 120 shows
  // that the quoted start is trimmed first and cut afterwards.
  const std::string start = page.substr(3, 120);
  EXPECT_THAT(r.error->detail(), ::testing::StartsWith("el manifiesto no es JSON válido: "));
  EXPECT_THAT(r.error->detail(), ::testing::EndsWith(". Empieza por: " + start));

  // Text after a complete value makes the whole body invalid. At 15 characters it is quoted uncut.
  host.serve("/updates/latest.json", R"({"a":1} {"b":2})");
  r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_THAT(r.error->detail(), HasSubstr("el manifiesto no es JSON válido"));
  EXPECT_THAT(r.error->detail(), ::testing::EndsWith(R"(. Empieza por: {"a":1} {"b":2})"));

  // The start is counted in characters, not bytes.
  const std::string accents = "¡" + std::string(130, 'n');
  host.serve("/updates/latest.json", accents, "text/plain; charset=utf-8");
  r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  // "¡" is one character but two UTF-8 bytes, so 1 + 119 makes 120; a cut by bytes would leave
  // only 118 n's.
  EXPECT_THAT(r.error->detail(), ::testing::EndsWith("Empieza por: ¡" + std::string(119, 'n')));

  // This is well-formed JSON, refused only for its depth, so the reader must cap nesting below 100
  // levels.
  host.serve("/updates/latest.json", std::string(100, '[') + std::string(100, ']'));
  r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_THAT(r.error->detail(), HasSubstr("el manifiesto no es JSON válido"));
}

TEST(FetchUpdateManifest, BodyDecodedWithItsCharset) {
  FakeUpdateHost host;
  ManualClock clock;
  const std::string url = host.base() + "/updates/latest.json";
  // Byte F1 is ñ in ISO-8859-1 but broken UTF-8 here, so decoding has to come before parsing.
  host.serve("/updates/latest.json", "{\"notes\":\"Espa\xF1ol\"}", "application/json; charset=ISO-8859-1");
  auto r = fetch(url, clock);
  ASSERT_TRUE(r.value.has_value());
  EXPECT_EQ((*r.value)["notes"], "Español");

  // The literal is split because the hex escape would otherwise swallow the "b" as another digit.
  host.serve("/updates/latest.json", "{\"notes\":\"a\xFF" "b\"}", "application/json");
  r = fetch(url, clock);
  ASSERT_TRUE(r.value.has_value()) << "invalid UTF-8 is replaced, not refused";
  EXPECT_EQ((*r.value)["notes"], "a\xEF\xBF\xBD" "b");

  host.serve("/updates/latest.json", "{}", "application/json; charset=no-such-charset");
  r = fetch(url, clock);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_THAT(r.error->detail(), ::testing::StartsWith("respuesta ilegible: "));
}

TEST(FetchUpdateManifest, TheAddressIsTheBuildsUpdateHost) {
  // MatchesRegex must match the whole string, so a query or suffix after latest.json fails.
  EXPECT_THAT(update_manifest_address(), ::testing::MatchesRegex("https://[^/]+/updates/latest\\.json"));
}

}  // namespace
