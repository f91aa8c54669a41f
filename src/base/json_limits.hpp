#pragma once
// Bounds on JSON that comes from outside (the agent's answers and events, the page's IPC
// arguments). The reader builds trees of any depth, but copying, writing or destroying a
// tree recurses once per level: a few thousand levels of "[[[[…" overflow the stack. Text
// is therefore measured before it is read, and refused when nested too deep.
#include <cstddef>
#include <map>
#include <vector>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kav {

// No record the agent or the page sends nests more than a few dozen levels.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Refusal of a text nested deeper than the limit; what() is the user-facing text.
struct JsonTooDeep : std::runtime_error {
  explicit JsonTooDeep(std::size_t limit);
};

// Whether no array or object of the text lies deeper than `limit` levels. Only brackets
// outside strings count; malformed text is left for the reader to refuse.
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The text with what the reader would refuse in an otherwise readable answer put right:
// an escaped half of a surrogate pair becomes U+FFFD, a number beyond a double's range the
// largest double of its sign. Nothing when there was nothing to put right.
std::optional<std::string> repair_json_text(std::string_view text);

// Json::parse after the depth check: throws JsonTooDeep or the reader's parse_error. Text
// the reader refuses is read once more through repair_json_text.
Json parse_json_bounded(std::string_view text);
SortedJson parse_sorted_json_bounded(std::string_view text);
// The same without exceptions: a discarded value for text that is not JSON or too deep.
Json parse_json_or_discarded(std::string_view text);

}  // namespace kav

namespace kav {

// The tree keeps one value per member name, so a name given twice in a text is folded away
// once it is read. For each object found as a member named in `members` of the container
// object (the root object, or its member `container` when that is not empty), the member
// names met again in it, each once, in the order they were met again. Malformed text gives
// what was found before the fault.
std::map<std::string, std::vector<std::string>, std::less<>> repeated_members(
    std::string_view text, std::string_view container, const std::vector<std::string>& members);

}  // namespace kav
