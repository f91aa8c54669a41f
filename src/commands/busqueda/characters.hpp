#pragma once
// Characters of a text, UTF-8 encoded back. Decoding and folding are declared in
// base/fold.hpp.
#include <string>
#include <string_view>

#include "base/fold.hpp"

namespace kav::busqueda_detail {

void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view chars);

}  // namespace kav::busqueda_detail
