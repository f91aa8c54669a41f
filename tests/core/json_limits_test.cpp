// The depth measure that guards every foreign JSON text before it is read.
#include <gtest/gtest.h>

#include "json_limits.hpp"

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

}  // namespace
}  // namespace kav
