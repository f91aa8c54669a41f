/*
 * Decodes, checks, repairs and measures UTF-8 text without keeping any state. well_formed_at
 * judges whether a sequence is valid; next, is_valid and make_valid rest on it, and trimming,
 * splitting and counting characters go through next. The byte cut, the UTF-16 count and the
 * control-character search look at raw bytes and do not validate. Returned views point into the
 * caller's text, which must outlive them.
 */
#include "base/utf8.hpp"

namespace kav {

namespace utf8 {

namespace {
// The length of the well-formed character at `i`, or 0 with `bad` set to the length of the
// maximal part that could have begun one (at least 1).
std::size_t well_formed_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // Only the second byte has a narrower range after some lead bytes: E0 and F0 raise the lower end
  // to exclude overlong forms, ED lowers the upper end to exclude surrogates, and F4 lowers it to
  // stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong forms,
    // and by F5 and above.
    bad = 1;
    return 0;
  }
  for (std::size_t j = 1; j < len; ++j) {
    if (i + j >= s.size()) {
      bad = j;
      return 0;
    }
    const auto cc = static_cast<unsigned char>(s[i + j]);
    if (cc < (j == 1 ? lo : 0x80) || cc > (j == 1 ? hi : 0xBF)) {
      // The offending byte is not part of the bad stretch: in E2 82 41, bad is 2 and 41 is then
      // read as a character of its own.
      bad = j;
      return 0;
    }
  }
  return len;
}
}  // namespace

char32_t next(std::string_view s, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t n = well_formed_at(s, pos, bad);
  if (n == 0) {
    // Moves one byte, not the whole bad part, so a cut E2 82 decodes as two U+FFFD here while
    // make_valid writes one.
    ++pos;
    return 0xFFFD;
  }
  char32_t cp = static_cast<unsigned char>(s[pos]);
  if (n > 1) {
    // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for 2, 3 or 4 bytes. For
    // E2 82 AC the value goes 2, 82, 20AC.
    cp &= 0xFF >> (n + 1);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  pos += n;
  return cp;
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = well_formed_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string make_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = well_formed_at(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t p = start;
    // Decodes through a copy, so start stays on the first character that is not a space.
    if (!is_space(next(s, p))) break;
    start = p;
  }
  // From the back, one character at a time, so a long text is not decoded twice.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t p = begin;
    // The decoded character must end exactly at end. With E3 80 80 and a stray 80 after it, the
    // step back lands on E3 but decoding stops a byte short, so nothing is trimmed.
    if (!is_space(next(s, p)) || p != end) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < s.size()) {
    // Remembers where the character began, since next moves pos past it and a word must end before
    // the space.
    std::size_t here = pos;
    char32_t c = next(s, pos);
    if (is_space(c)) {
      if (word_start != std::string_view::npos) {
        out.push_back(s.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that runs to the end of the text has no space to close it.
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    next(s, pos);
    ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) next(s, pos);
  return s.substr(0, pos);
}

std::string_view cut_to_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Since s is longer than max_bytes, s[end] is a valid read. Cutting 61 E2 82 AC to 2 bytes steps
  // back from 82 to E2 and leaves just 61.
  std::size_t end = max_bytes;
  // Back up over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::size_t utf16_units_up_to(std::string_view s, std::size_t limit) {
  std::size_t units = 0;
  for (unsigned char b : s) {
    if ((b & 0xC0) == 0x80) continue;
    // Lead bytes from F0 begin characters beyond U+FFFF, which take a surrogate pair. Two of them
    // with a limit of 3 count 2, then 4, and return 4.
    units += b >= 0xF0 ? 2 : 1;
    if (units > limit) return limit + 1;
  }
  return units;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // A missing next byte reads as 0, which matches neither pattern below, so a sequence cut at
    // the end is not reported.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // C2 80 to C2 9F encode the C1 controls; E2 80 A8 and E2 80 A9 are the line and paragraph
    // separators.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

}  // namespace utf8

}  // namespace kav
