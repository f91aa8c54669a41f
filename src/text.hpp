#pragma once
// ASCII white space as addresses, headers, ids and filters treat it: space, tab, LF,
// CR, FF and VT, whatever the process locale says.
#include <string_view>

namespace kav {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace kav
