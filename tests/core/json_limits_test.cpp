// The depth measure that guards every foreign JSON text before it is read.
#include <gtest/gtest.h>

#include "base/json_limits.hpp"

#include <limits>
#include <map>
#include <string>
#include <vector>
#include <optional>

namespace kav {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonLimits, OnlyBracketsOutsideStringsCount) {
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {nested(256), true},
      {nested(257), false},
      {"{\"a\":" + nested(255) + "}", true},
      {"{\"a\":" + nested(256) + "}", false},
      {"{\"a\":\"" + std::string(10000, '[') + "\"}", true},                 // inside a string
      {"[\"\\\"" + std::string(10000, '{') + "\"]", true},                    // after an escaped quote
      {"[\"\\\\\"" + nested(300) + "]", false},                               // an escaped backslash ends the string
      {std::string(100000, ']') + nested(10), true},                          // stray closers never go below zero
      {"\"" + std::string(1000, '['), true},                                  // an unterminated string
      {std::string(300, '[') + "\"\\", false},                                // cut inside an escape
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
}

TEST(JsonLimits, BoundedReadersRefuseClearlyAndReadTheRest) {
  try {
    parse_json_bounded("{\"name\":" + nested(100000) + "}");
    ADD_FAILURE() << "a 100,000-level text was read";
  } catch (const JsonTooDeep& e) {
    EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels");
  }
  EXPECT_TRUE(parse_json_or_discarded(nested(20000, '{', '}')).is_discarded());
  EXPECT_EQ(parse_json_bounded("{\"a\":[1,{\"b\":[]}]}")["a"][1]["b"], Json::array());
  EXPECT_EQ(parse_sorted_json_bounded("{\"b\":1,\"a\":2}").dump(), "{\"a\":2,\"b\":1}");
  EXPECT_THROW(parse_json_bounded("{not json"), Json::parse_error);
}

// What the reader refuses in an otherwise readable answer: a lone half of a surrogate
// pair and a number past a double's range. Whole pairs, other escapes and texts that only
// look alike stay as they are.
TEST(JsonLimits, ARefusedValueIsPutRightAndTheRestReadAsSent) {
  struct Case {
    std::string text;
    std::optional<std::string> repaired;
  };
  const Case cases[] = {
      {R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},                      // lone high half
      {R"({"t":"\udc00"})", R"({"t":"\ufffd"})"},                           // lone low half
      {R"({"t":"\ud800\ud800\udc00"})", R"({"t":"\ufffd\ud800\udc00"})"},   // a half, then a pair
      {R"({"t":"\ud83d\ude00"})", std::nullopt},                            // a whole pair
      {R"({"t":"\\ud800"})", std::nullopt},                                 // an escaped backslash, not an escape
      {R"({"t":"1e400"})", std::nullopt},                                   // a number inside a text
      {R"({"n":1e400})", R"({"n":1.7976931348623157e308})"},
      {R"([-1E+999, 2])", R"([-1.7976931348623157e308, 2])"},
      {"[1" + std::string(400, '0') + "]", "[1.7976931348623157e308]"},   // an integer of 401 digits
      {R"({"n":1e-400,"m":18446744073709551616})", std::nullopt},          // the reader takes both
      {R"({"n":12,"t":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_json_text(c.text), c.repaired) << c.text.substr(0, 60);
    EXPECT_NO_THROW(parse_json_bounded(c.text)) << c.text.substr(0, 60);
  }
  EXPECT_EQ(parse_json_bounded(R"({"t":"a\ud800b"})")["t"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(parse_json_bounded(R"({"n":-1e400})")["n"].get<double>(), -std::numeric_limits<double>::max());
  EXPECT_EQ(parse_json_or_discarded(R"({"t":"\ud800"})")["t"], "\xEF\xBF\xBD");
  // What the repair cannot help keeps the reader's own complaint.
  try {
    parse_json_bounded(R"({"t":"\ud800", )");
    ADD_FAILURE() << "a cut text was read";
  } catch (const Json::parse_error& e) {
    EXPECT_NE(std::string(e.what()).find("surrogate"), std::string::npos) << e.what();
  }
}

TEST(RepeatedMembers, AreFoundInTheWatchedArgumentsOnly) {
  using Found = std::map<std::string, std::vector<std::string>, std::less<>>;
  struct Case {
    std::string text;
    std::string container;
    Found found;
  };
  const std::vector<std::string> watched = {"credential", "avisos"};
  const std::vector<Case> cases = {
      {R"({"args":{"credential":{"a":1,"b":2,"a":3,"b":4,"a":5}}})", "args", {{"credential", {"a", "b"}}}},
      {R"({"args":{"credential":{"a":1},"avisos":{"t":1,"t":2}}})", "args", {{"avisos", {"t"}}}},
      {R"({"credential":{"a":1,"a":2}})", "", {{"credential", {"a"}}}},
      // Not under the container, not a watched member, or a deeper object's own repeats.
      {R"({"credential":{"a":1,"a":2},"args":{}})", "args", {}},
      {R"({"args":{"otro":{"a":1,"a":2}}})", "args", {}},
      {R"({"args":{"credential":{"x":{"a":1,"a":2},"y":[{"b":1,"b":2}]}}})", "args", {}},
      {R"({"args":{"args":{"credential":{"a":1,"a":2}}}})", "args", {}},
      // A repeated watched argument: both objects are its own.
      {R"({"args":{"credential":{"a":1},"credential":{"a":2,"a":3}}})", "args", {{"credential", {"a"}}}},
      // What comes before a fault is found, the rest not read.
      {R"({"args":{"credential":{"a":1,"a":2,)", "args", {{"credential", {"a"}}}},
      {R"([{"args":{"credential":{"a":1,"a":2}}}])", "args", {}},
      {"\"text\"", "args", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(repeated_members(c.text, c.container, watched), c.found) << c.text;
  EXPECT_TRUE(repeated_members(R"({"args":{"credential":{"a":1,"a":2}}})", "args", {}).empty());
  const std::string deep = R"({"args":{"credential":)" + std::string(300, '[') + std::string(300, ']') + "}}";
  EXPECT_TRUE(repeated_members(deep, "args", watched).empty());
}

}  // namespace
}  // namespace kav
