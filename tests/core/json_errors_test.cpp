// The JSON reader's complaints as diagnostics and logs show them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/json.hpp"
#include "base/json_errors.hpp"

namespace kav {
namespace {

// Text that parses comes back as its dump, which holds no "parse error", so a case the reader
// wrongly accepts fails the expectations below.
std::string complaint(const std::string& text, bool without_input) {
  try {
    Json parsed = Json::parse(text);
    return parsed.dump();
  } catch (const Json::exception& e) {
    return without_input ? json_error_text_without_input(e) : json_error_text(e);
  }
  return "accepted";
}

TEST(JsonErrors, TagDroppedAndQuotedInputLeftOutOnRequest) {
  // The string never closes: 10 characters up to its opening quote plus 13 of the value make 23,
  // so the input ends at column 24.
  const std::string cut = R"({"value":"sk-secret-123)";
  EXPECT_EQ(complaint(cut, false),
            "parse error at line 1, column 24: syntax error while parsing value - invalid string: missing closing "
            "quote; last read: '\"sk-secret-123'");
  EXPECT_EQ(complaint(cut, true),
            "parse error at line 1, column 24: syntax error while parsing value - invalid string: missing closing quote");
  // A bare word, a stray x after a closed string, and a real newline inside a string, which JSON
  // forbids unescaped.
  for (const std::string text : {"sk-secret-123", R"({"value":"sk-secret-123" x})", "{\"value\":\"sk-secret-123\n\"}"}) {
    EXPECT_EQ(complaint(text, true).find("sk-secret"), std::string::npos) << text;
    // Without this, an empty result would satisfy the check above.
    EXPECT_NE(complaint(text, true).find("parse error"), std::string::npos) << text;
  }
  // Not the reader's: unchanged.
  EXPECT_EQ(json_error_text(std::runtime_error("plain")), "plain");
  EXPECT_EQ(json_error_text_without_input(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace kav
