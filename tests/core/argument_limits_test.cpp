// Arguments that would be stored and break later calls are refused with a clear text:
// an API key with control characters, configuration texts past their length limit.
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "credentials.hpp"
#include "dispatcher.hpp"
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

}  // namespace
}  // namespace kav
