#include "base/json_limits.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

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
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

// The code unit of "\uXXXX" starting at text[i] (the backslash), or -1.
int escaped_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex_digit(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> repair_json_text(std::string_view text) {
  std::string out;
  bool changed = false;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\' || i + 1 >= text.size()) {
          out += text[i++];
          continue;
        }
        const int unit = escaped_unit(text, i);
        if (unit < 0) {  // another escape: copied whole, the reader judges it
          out.append(text.substr(i, 2));
          i += 2;
          continue;
        }
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
          out.append(text.substr(i, 12));
          i += 12;
        } else if (is_high(unit) || is_low(unit)) {
          out += "\\ufffd";  // half a pair stands for no character
          changed = true;
          i += 6;
        } else {
          out.append(text.substr(i, 6));
          i += 6;
        }
      }
      if (i < text.size()) out += text[i++];
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                   text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-'))
        ++end;
      const std::string number(text.substr(i, end - i));
      errno = 0;
      const double v = std::strtod(number.c_str(), nullptr);
      if (std::isinf(v)) {
        // Beyond what a double holds: the largest one of the same sign.
        out += v < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
        changed = true;
      } else {
        out += number;
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

namespace {

template <typename J>
J parse_repairing(std::string_view text) {
  if (!json_depth_within(text)) throw JsonTooDeep(kMaxJsonDepth);
  try {
    return J::parse(text);
  } catch (const typename J::exception&) {
    // Read what can be read; when the repair does not help, the first complaint stands.
    auto repaired = repair_json_text(text);
    if (!repaired) throw;
    try {
      return J::parse(*repaired);
    } catch (const typename J::exception&) {
    }
    throw;
  }
}

}  // namespace

Json parse_json_bounded(std::string_view text) { return parse_repairing<Json>(text); }

SortedJson parse_sorted_json_bounded(std::string_view text) { return parse_repairing<SortedJson>(text); }

Json parse_json_or_discarded(std::string_view text) {
  if (!json_depth_within(text)) return Json(Json::value_t::discarded);
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    if (auto repaired = repair_json_text(text)) return Json::parse(*repaired, nullptr, false);
  }
  return value;
}

}  // namespace kav
