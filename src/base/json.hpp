#pragma once
// Two JSON flavours on purpose: answers to the page keep the declaration order of
// their records, stored documents list keys in ascending byte order.
#include <nlohmann/json.hpp>

namespace kav {
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;
}  // namespace kav
