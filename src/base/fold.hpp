#pragma once
// Folding of text for matching regardless of case and accents, as the session search
// and the cache's search index compare it (both must fold alike).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kav {

// The code points of UTF-8 text; a malformed sequence decodes as U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Lower case (first character of the full mapping), then the Latin-1 accented vowels,
// "ç" and "ñ" to their base letter; "æ", "ð", "ø" and everything above U+00FC stay.
char32_t fold_char(char32_t c);
// Decoded and folded character by character: as many characters as the text has.
std::u32string fold_text(std::string_view text);
// The folded characters of `text`, UTF-8 encoded into `buffer` (reused between calls).
// Substring tests on these bytes are substring tests on the folded characters, since
// UTF-8 matches only on character boundaries.
std::string_view fold_utf8(std::string_view text, std::string& buffer);
// First position >= start where the needle occurs whole; nothing for an empty needle.
std::optional<std::size_t> find_folded(std::u32string_view haystack, std::u32string_view needle, std::size_t start);

}  // namespace kav
