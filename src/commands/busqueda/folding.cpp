// Case and accent folding of the search: positions are counted in characters, never bytes.
#include "commands/busqueda.hpp"
#include "commands/busqueda/folding.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace kav {

namespace {

// Folded letters of U+00E0..U+00FC; 0 where the character stays as it is.
constexpr char kLatin1Fold[29] = {
    'a', 'a', 'a', 'a', 'a', 'a',  // à á â ã ä å
    0,                             // æ
    'c',                           // ç
    'e', 'e', 'e', 'e',            // è é ê ë
    'i', 'i', 'i', 'i',            // ì í î ï
    0,                             // ð
    'n',                           // ñ
    'o', 'o', 'o', 'o', 'o',       // ò ó ô õ ö
    0,                             // ÷
    0,                             // ø
    'u', 'u', 'u', 'u',            // ù ú û ü
};

}  // namespace

namespace busqueda_detail {

// Reads text as UTF-8 one character at a time. ASCII bytes are taken straight and longer sequences
// go through U8_NEXT. Reserving the byte count suffices, since a character takes at least one
// byte.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    if (s[i] < 0x80) {
      c = s[i++];
    } else {
      // U8_NEXT moves i past the sequence it read, even an ill-formed one, and then leaves c
      // negative. The replacement keeps one character in the result for it, so later positions
      // still count.
      U8_NEXT(s, i, length, c);
      if (c < 0) c = 0xFFFD;
    }
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The ranges pick the sequence length and the shifts deal out six bits per trailing byte. For
// U+00F1 the second branch gives 0xC0 | 3 = 0xC3, then 0x80 | 0x31 = 0xB1.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace busqueda_detail

using namespace busqueda_detail;

// Maps one character to exactly one character, so a position in folded text is the same position
// in the original. ASCII is handled without ICU; the rest is lowered first, so the table needs
// only lower-case letters. U+00C9 lowers to U+00E9, and entry 9 turns that into 'e'.
char32_t fold_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  // These bounds keep the index within the table's 29 entries, 0 to 28.
  if (lower >= 0xE0 && lower <= 0xFC) {
    char folded = kLatin1Fold[lower - 0xE0];
    if (folded != 0) return static_cast<char32_t>(folded);
  }
  return lower;
}

namespace {

// Writes one character at w and returns the place just after it, where the next one goes.
char* put_utf8(char* w, char32_t c) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

// fold_char of every one- and two-byte character, computed once.
const std::array<char32_t, 0x800>& short_folds() {
  // A local static is initialised once even if several threads arrive together; later calls only
  // read it.
  static const auto table = [] {
    std::array<char32_t, 0x800> t{};
    for (char32_t c = 0; c < 0x800; ++c) t[c] = fold_char(c);
    return t;
  }();
  return table;
}

}  // namespace

// Gives the same bytes as encoding fold_text's result, but without the UTF-32 step. The returned
// view points into buffer, so it holds only until buffer is next changed or destroyed.
std::string_view fold_utf8(std::string_view text, std::string& buffer) {
  // A lower-case mapping at most grows a character from two bytes to three.
  const std::size_t need = text.size() * 2 + 4;
  // The buffer only grows, so a caller that passes the same one for many messages seldom
  // allocates.
  if (buffer.size() < need) buffer.resize(need);
  const auto& folds = short_folds();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  char* w = buffer.data();
  int32_t i = 0;
  while (i < length) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      *w++ = static_cast<char>(folds[b]);
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const char32_t cp = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
    w = put_utf8(w, cp < 0x800 ? folds[cp] : fold_char(cp));
  }
  // The length comes from w, because buffer may be longer than the text written to it.
  return std::string_view(buffer.data(), static_cast<std::size_t>(w - buffer.data()));
}

std::u32string fold_text(std::string_view text) {
  std::u32string out = decode(text);
  for (auto& c : out) c = fold_char(c);
  return out;
}

std::optional<std::size_t> find_folded(std::u32string_view haystack, std::u32string_view needle, std::size_t start) {
  // The size comparison has to come before the subtraction, which would wrap around for a needle
  // longer than the haystack. With 5 characters and a needle of 3, start may be at most 2. An
  // empty needle is never found.
  if (needle.empty() || needle.size() > haystack.size() || start > haystack.size() - needle.size()) return std::nullopt;
  auto pos = haystack.find(needle, start);
  if (pos == std::u32string_view::npos) return std::nullopt;
  return pos;
}

}  // namespace kav
