/*
 * Counts bracket nesting in one pass over the raw text before parsing, so too deep a document is
 * refused without building a value; two entry points then throw, the third returns a discarded
 * value.
 */
#include "json_limits.hpp"

#include <fmt/format.h>

namespace kav {

JsonTooDeep::JsonTooDeep(std::size_t limit)
    : std::runtime_error(fmt::format("JSON nested deeper than {} levels", limit)) {}

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      // Skip the string; an escape hides the character after it.
      while (p < end && *p != '"') {
        if (*p == '\\' && p + 1 < end) ++p;
        ++p;
      }
      if (p < end) ++p;  // the closing quote
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[1]]" passes, while the third bracket of "[[[" ends the scan.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json parse_json_bounded(std::string_view text) {
  if (!json_depth_within(text)) throw JsonTooDeep(kMaxJsonDepth);
  return Json::parse(text);
}

SortedJson parse_sorted_json_bounded(std::string_view text) {
  if (!json_depth_within(text)) throw JsonTooDeep(kMaxJsonDepth);
  return SortedJson::parse(text);
}

Json parse_json_or_discarded(std::string_view text) {
  if (!json_depth_within(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace kav
