#pragma once
// Characters of a text: UTF-8 decoded and encoded, and white space as Unicode tells it.
// The folding itself is declared in busqueda.hpp.
#include <string>
#include <string_view>

namespace kav::busqueda_detail {

// An invalid sequence becomes U+FFFD.
std::u32string decode(std::string_view text);
void append_utf8(std::string& out, char32_t c);
bool is_space(char32_t c);
std::string encode(std::u32string_view chars);

}  // namespace kav::busqueda_detail
