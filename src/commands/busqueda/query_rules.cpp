// What a query searches for: its terms, its length cap, its white space, and its form
// on the dashboard's address.
#include "commands/busqueda.hpp"
#include "commands/busqueda/characters.hpp"
#include "base/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "commands/tags.hpp"

namespace kav {

using namespace busqueda_detail;

namespace {

std::vector<std::u32string> split_whitespace(std::string_view text) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  for (char32_t c : decode_utf8(text)) {
    if (utf8::is_space(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const auto& piece : split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += encode(piece);
  }
  return out;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (auto& piece : split_whitespace(text)) {
    std::size_t a = 0, b = piece.size();
    while (a < b && (piece[a] == U'"' || piece[a] == U'*')) ++a;
    while (b > a && (piece[b - 1] == U'"' || piece[b - 1] == U'*')) --b;
    if (a < b) terms.push_back(encode(std::u32string_view(piece).substr(a, b - a)));
  }
  return terms;
}

std::string cap_query(const std::string& trimmed) {
  // Counted in characters: the first kMaxQueryChars of them, then back to the last white
  // space within them, so that no word is searched cut in two (unless it is all there is).
  if (trimmed.size() <= kMaxQueryChars) return trimmed;  // at most that many characters
  const auto length = static_cast<std::int64_t>(trimmed.size());
  std::int64_t i = 0;
  std::size_t chars = 0, last_space = std::string::npos;
  while (i < length && chars < kMaxQueryChars) {
    UChar32 c;
    const auto at = static_cast<std::size_t>(i);
    U8_NEXT(trimmed.data(), i, length, c);
    if (c >= 0 && utf8::is_space(static_cast<char32_t>(c))) last_space = at;
    ++chars;
  }
  if (i >= length) return trimmed;
  if (last_space != std::string::npos) return trim_unicode_whitespace(trimmed.substr(0, last_space));
  return trimmed.substr(0, static_cast<std::size_t>(i));
}

}  // namespace kav
