#pragma once
// Texts of the JSON reader's errors, as shown in diagnostics and logs.
#include <exception>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace kav {

// The reader's message without its "[json.exception.parse_error.101] " tag; other
// exceptions' texts unchanged.
// The input the reader quotes ("; last read: '…'") is cut to its first bytes: it is the
// whole token it stopped in, which can be a string of megabytes.
inline std::string json_error_text(const std::exception& e) {
  std::string_view t = e.what();
  if (t.rfind("[json.exception.", 0) == 0) {
    auto close = t.find("] ");
    if (close != std::string_view::npos) t.remove_prefix(close + 2);
  }
  constexpr std::string_view kQuote = "; last read: '";
  auto mark = t.find(kQuote);
  if (mark != std::string_view::npos) {
    const std::size_t start = mark + kQuote.size();
    const std::size_t end = t.rfind('\'');
    if (end != std::string_view::npos && end > start && end - start > kMaxEchoBytes) {
      return std::string(t.substr(0, start)) + echoed(t.substr(start, end - start)) + std::string(t.substr(end));
    }
  }
  return std::string(t);
}

// The same, ending before "; last read: '…'": the reader quotes there the input it
// stopped in, which for an answer carrying a key or a token is the secret itself.
inline std::string json_error_text_without_input(const std::exception& e) {
  std::string t = json_error_text(e);
  auto quoted = t.find("; last read:");
  if (quoted != std::string::npos) t.erase(quoted);
  return t;
}

}  // namespace kav
