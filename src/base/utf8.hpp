#pragma once
// Small UTF-8 helpers over text as the page and the agent send it: decoding, Unicode
// white space, character and UTF-16 counts, cuts on character boundaries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

namespace utf8 {

// Decodes the code point at `pos` and advances `pos`; a byte that begins no well-formed
// character (an overlong form and a surrogate included) decodes as U+FFFD and advances
// by one.
char32_t next(std::string_view s, std::size_t& pos);
// Whether the bytes are well-formed UTF-8: no overlong forms, surrogates, values past
// U+10FFFF or cut sequences.
bool is_valid(std::string_view s);
// The text with each ill-formed sequence replaced by U+FFFD, one for each maximal part of
// a sequence that could have begun a character (as web browsers and ICU decode); a NUL
// stays a NUL.
std::string make_valid(std::string_view s);
// Unicode White_Space.
bool is_space(char32_t c);
// Trims Unicode white space from both ends.
std::string_view trim(std::string_view s);
// Pieces between runs of Unicode white space; empty pieces are not returned.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Number of Unicode scalar values.
std::size_t count_chars(std::string_view s);
// The first `n` scalar values.
std::string_view first_chars(std::string_view s, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view s, std::size_t max_bytes);
// C0 and C1 controls, DEL, and the line and paragraph separators: nothing a name shows,
// and a NUL would cut it short for any C reader.
bool has_control_character(std::string_view s);
// UTF-16 code units, counting stops once past `limit` (returns limit + 1 then).
std::size_t utf16_units_up_to(std::string_view s, std::size_t limit);

}  // namespace utf8

}  // namespace kav
