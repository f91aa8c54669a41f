// Arguments that would be stored and break later calls are refused with a clear text:
// an API key with control characters, configuration texts past their length limit.
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "core/credentials.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "base/json_errors.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

class ArgumentLimits : public ::testing::Test {
 protected:
  ArgumentLimits() : app(nullptr, {.api_key = false, .session_cookie = false}), d(app.state) {
    register_all_commands(d);
  }
  test::TestApp app;
  Dispatcher d;
};

TEST_F(ArgumentLimits, AnApiKeyWithControlCharactersIsRefusedAndNotStored) {
  for (const std::string key : {std::string("abc\r\nX-Evil: 1"), std::string("abc\tdef"), std::string("a\0b", 3),
                                std::string("k\x7f"), std::string(5000, 'k')}) {
    Reply r = d.call("set_api_key", {{"key", key}});
    ASSERT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `key` for command `set_api_key`: the key ", 0), 0u)
        << r.value;
    EXPECT_FALSE(app.keyring_value(kKeyringApiKey).has_value());
  }
  Reply ok = d.call("set_api_key", {{"key", "sk-normal_key.123"}});
  EXPECT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "sk-normal_key.123");
}

TEST_F(ArgumentLimits, ConfigurationTextsHaveALengthLimit) {
  Json config = Reply{d.call("get_config", Json::object())}.value;
  const Json before = config;
  struct Case {
    const char* pointer;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"/ui/theme", 4096, true},
      {"/ui/theme", 4097, false},
      {"/ui/default_view", 1 << 20, false},
      {"/ui/background_logo", 1 << 20, true},  // a picture may be a data URL
      {"/ui/avatar", (2 << 20) + 1, false},
  };
  for (const auto& c : cases) {
    Json next = before;
    next[Json::json_pointer(c.pointer)] = std::string(c.size, 'x');
    Reply r = d.call("update_config", {{"config", next}});
    EXPECT_EQ(r.ok, c.accepted) << c.pointer << " " << c.size << ": " << r.value.dump().substr(0, 200);
    if (!c.accepted) {
      const std::string text = r.value.get<std::string>();
      EXPECT_NE(text.find(std::string("text `") + std::string(c.pointer + 1).replace(2, 1, ".") + "` is too long"),
                std::string::npos)
          << text;
      EXPECT_EQ(Reply{d.call("get_config", Json::object())}.value.dump(), before.dump()) << "nothing changed";
    }
    d.call("update_config", {{"config", before}});
  }
}

// An error quotes only the start of what it was given: a 10 MB argument gives a short
// message, not a 10 MB one.
TEST_F(ArgumentLimits, ErrorTextsQuoteOnlyTheStartOfAnInput) {
  const std::string big(10u << 20, 'A');
  struct {
    const char* command;
    Json args;
  } cases[] = {
      {"fetch_media", {{"path", "/opt/data/work/x.png"}, {"maxBytes", big}}},
      {"set_avatar_widget_enabled", {{"enabled", big}}},
      {"set_active_endpoint_group", {{"id", big}}},
      {"list_exchange_entries", {{"domain", big}}},
      {"list_exchange_entries", {{"domain", "notas"}, {"path", "../" + big}}},
  };
  for (const auto& c : cases) {
    Reply r = d.call(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command;
    const std::string text = r.value.dump();
    EXPECT_LT(text.size(), 1024u) << c.command << ": " << text.substr(0, 300);
    EXPECT_NE(text.find("AAAA"), std::string::npos) << c.command << ": " << text;
    EXPECT_NE(text.find("\u2026"), std::string::npos) << c.command << ": " << text;
  }
  // A cut never splits a character.
  EXPECT_EQ(echoed(std::string(63, 'a') + "\u00F1" + big), std::string(63, 'a') + "\u2026");
  EXPECT_EQ(echoed("corto"), "corto");

  // The reader's own quote of the token it stopped in, and an address that does not parse.
  try {
    (void)Json::parse("\"" + big);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    const std::string text = json_error_text(e);
    EXPECT_LT(text.size(), 1024u) << text.substr(0, 300);
    EXPECT_NE(text.find("last read: '\"AAAA"), std::string::npos) << text;
  }
  try {
    (void)join_base_path("http://bad host", big);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_LT(e.message().size(), 1024u) << e.message().substr(0, 300);
    EXPECT_NE(e.message().find("invalid gateway URL 'http://bad host/AAAA"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace kav
