// The base's UTF-8 checks and decoding, which the gateway's answers, the panel's callback,
// the configuration, the downloads and the work folders all go through.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace kav {
namespace {

TEST(Utf8, WellFormedOrReplacedByMaximalParts) {
  struct Case {
    std::string in;
    bool valid;
    std::string made_valid;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
      {"a\xC3\xB1" "b \xE2\x82\xAC \xF0\x9F\x98\x80", true, "a\xC3\xB1" "b \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + R + "b"},
      {"\xE2\x82", false, R},                          // cut: one replacement for the part
      {"\xE2\x82" "A", false, R + "A"},
      {"\xF0\x90\x80" "A", false, R + "A"},
      {"\xED\xA0\x80", false, R + R + R},              // a surrogate is no character
      {"\xC0\xA0", false, R + R},                      // overlong
      {"\xF4\x90\x80\x80", false, R + R + R + R},      // past U+10FFFF
      {"\x80\x80", false, R + R},                      // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8::make_valid(c.in), c.made_valid) << c.in;
    EXPECT_TRUE(utf8::is_valid(utf8::make_valid(c.in))) << c.in;
  }
}

TEST(Utf8, TrimTakesUnicodeWhiteSpaceButNoMalformedLookAlike) {
  EXPECT_EQ(utf8::trim("\xE3\x80\x80 \t x y \xC2\xA0\xE2\x80\xA8"), "x y");
  EXPECT_EQ(utf8::trim("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0") << "an overlong blank is no blank";
  EXPECT_EQ(utf8::trim(" \xFF "), "\xFF");
  EXPECT_EQ(utf8::count_chars("\xC0\xA0"), 2u);
}

}  // namespace
}  // namespace kav
