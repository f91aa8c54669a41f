/*
 * Reads JSON text under a nesting limit and gives text that the parser refuses one second chance.
 * The parse functions first scan the depth, then parse, and only after a failure rewrite lone
 * surrogate escapes and overlarge numbers and parse again; they differ in key order and in whether
 * failure throws or yields a discarded value. Separately, an event reader walks the text without
 * building a value to report member names that repeat within chosen objects, which a parsed object
 * can no longer show.
 */
#include "base/json_limits.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

namespace kav {

JsonTooDeep::JsonTooDeep(std::size_t limit)
    : std::runtime_error(fmt::format("JSON nested deeper than {} levels", limit)) {}

// One pass with a counter and no recursion, so hostile depth costs no stack. It does not validate:
// bracket kinds are not matched and stray closers are ignored. With a limit of 2, "[[1]]" passes
// and "[[[" fails at the third bracket.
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
  // The length test comes first, so callers may ask about a position at or past the end of the
  // text.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex_digit(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A character above U+FFFF is escaped as a high unit followed directly by a low one.
bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Returns nullopt when nothing was changed, which tells callers that a second parse would fail the
// same way. Other faults are copied through for the parser to refuse.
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
      // Takes every character a number could hold, without checking the grammar, so "1-2" is one
      // span and is copied unchanged.
      std::size_t end = i + 1;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                   text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-'))
        ++end;
      const std::string number(text.substr(i, end - i));
      errno = 0;
      const double v = std::strtod(number.c_str(), nullptr);
      // Only overflow counts: "1e999" becomes the largest double, while "1e-999" comes out as zero
      // or nearly so and keeps its text.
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

// The depth check stands outside the try, so text that is too deep is never repaired or parsed.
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
    // The inner handler has ended, so this rethrows the error of the first parse, whose position
    // refers to the caller's text and not to the repaired one.
    throw;
  }
}

}  // namespace

Json parse_json_bounded(std::string_view text) { return parse_repairing<Json>(text); }

SortedJson parse_sorted_json_bounded(std::string_view text) { return parse_repairing<SortedJson>(text); }

Json parse_json_or_discarded(std::string_view text) {
  // Excessive depth looks the same as malformed text here; callers have to test is_discarded().
  if (!json_depth_within(text)) return Json(Json::value_t::discarded);
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    if (auto repaired = repair_json_text(text)) return Json::parse(*repaired, nullptr, false);
  }
  return value;
}

}  // namespace kav

namespace kav {

namespace {

// Keeps a stack with one frame for each open object or array. With container "x" and member "m",
// the text {"x":{"m":{"A":1,"A":2}}} marks the root as on the way, x's object as the container and
// m's as watched; the second "A" then lands in found["m"].
class RepeatedMembersReader : public nlohmann::json_sax<Json> {
 public:
  // Both arguments are kept by reference or view and must outlive the reader.
  RepeatedMembersReader(std::string_view container, const std::vector<std::string>& members)
      : container_(container), members_(members) {}

  std::map<std::string, std::vector<std::string>, std::less<>> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    Frame f;
    f.object = true;
    // An empty container name makes the root object itself the container.
    if (frames_.empty()) {
      f.container = container_.empty();
      f.on_way = !container_.empty();
    } else {
      const Frame& parent = frames_.back();
      // The parent's last key is the name of the value now opening, since key() runs before the
      // value's own event.
      if (parent.object && parent.on_way && parent.last_key == container_) f.container = true;
      if (parent.object && parent.container &&
          std::find(members_.begin(), members_.end(), parent.last_key) != members_.end())
        f.watched = parent.last_key;
    }
    frames_.push_back(std::move(f));
    return true;
  }
  bool key(string_t& name) override {
    Frame& f = frames_.back();
    f.last_key = name;
    if (f.watched && !f.seen.insert(name).second) {
      auto& list = found[*f.watched];
      // A name that stands three times is still listed once.
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // A plain frame keeps the pops balanced and stops objects inside an array from counting as
    // container or watched.
    frames_.push_back(Frame{});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  // Returning false ends the parse without an exception, leaving `found` as it was.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object = false;
    bool on_way = false;     // the root, when the container is one of its members
    bool container = false;  // the object whose members are watched
    std::optional<std::string> watched;
    std::set<std::string, std::less<>> seen;
    std::string last_key;
  };
  std::string_view container_;
  const std::vector<std::string>& members_;
  std::vector<Frame> frames_;
};

}  // namespace

std::map<std::string, std::vector<std::string>, std::less<>> repeated_members(
    std::string_view text, std::string_view container, const std::vector<std::string>& members) {
  // Text that is too deep gives an empty result, the same as text without repeats.
  if (members.empty() || !json_depth_within(text)) return {};
  RepeatedMembersReader reader(container, members);
  try {
    Json::sax_parse(text, &reader);
  } catch (const std::exception&) {
    // What was found before the fault stands; the reader refuses the text itself.
  }
  return std::move(reader.found);
}

}  // namespace kav
