#pragma once
// The one rule for inputs quoted back in error texts, applied where a rejection leaves for
// the page: whatever a command's own text did, no stretch of it repeats more than
// `kMaxEchoBytes` of an input.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace kav {

// `text` with every stretch longer than `max_bytes` that repeats part of one of `inputs`
// cut to its first bytes (on a character boundary) and "…". Linear in the sizes.
std::string limit_echoes(std::string_view text, const std::vector<std::string_view>& inputs,
                         std::size_t max_bytes = kMaxEchoBytes);

// The texts of a call's arguments that are longer than `max_bytes` (strings and member
// names, to a bounded depth and count): the ones an error could quote too much of.
std::vector<std::string_view> long_texts_of(const Json& args, std::size_t max_bytes = kMaxEchoBytes);

}  // namespace kav
