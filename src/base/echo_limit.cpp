#include "base/echo_limit.hpp"

#include <cstdint>
#include <string.h>

namespace kav {

namespace {

// Marks in `covered` every stretch of `text` of `w` bytes or more that also stands in
// `input`. Any such stretch wholly holds one of the sample pieces taken every `step` bytes
// of the text, so only those are looked up (with the C library's memmem), and the match
// of each is grown both ways. A stretch already marked is skipped: a text that repeats a
// whole 10 MB input costs one pass over it.
void mark_stretches(std::string_view text, std::string_view input, std::size_t w, std::vector<bool>& covered) {
  const std::size_t k = w / 2;
  const std::size_t step = w - k + 1;
  for (std::size_t p = 0; p + k <= text.size(); p += step) {
    if (covered[p] && covered[p + k - 1]) continue;
    // The first place the piece stands, and one further in: in an input that repeats
    // itself the first may leave no room to grow to the left. Each match long enough is
    // marked; together they cover the stretch.
    for (std::size_t from : {std::size_t{0}, 2 * w}) {
      if (from >= input.size()) break;
      const void* found = ::memmem(input.data() + from, input.size() - from, text.data() + p, k);
      if (found == nullptr) break;
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(found) - input.data());
      std::size_t left = 0;
      while (left < p && left < q && text[p - left - 1] == input[q - left - 1]) ++left;
      std::size_t right = k;
      while (p + right < text.size() && q + right < input.size() && text[p + right] == input[q + right]) ++right;
      if (left + right >= w) {
        for (std::size_t i = p - left; i < p + right; ++i) covered[i] = true;
      }
    }
  }
}

void collect(const Json& v, std::size_t max_bytes, int depth, std::vector<std::string_view>& out) {
  constexpr std::size_t kMaxTexts = 256;
  if (depth > 64 || out.size() >= kMaxTexts) return;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > max_bytes) out.emplace_back(s);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end() && out.size() < kMaxTexts; ++it) {
      if (it.key().size() > max_bytes) out.emplace_back(it.key());
      collect(it.value(), max_bytes, depth + 1, out);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      if (out.size() >= kMaxTexts) break;
      collect(e, max_bytes, depth + 1, out);
    }
  }
}

}  // namespace

std::string limit_echoes(std::string_view text, const std::vector<std::string_view>& inputs, std::size_t max_bytes) {
  const std::size_t w = max_bytes + 1;
  if (text.size() < w) return std::string(text);
  std::vector<bool> covered(text.size(), false);
  bool any = false;
  for (auto input : inputs) {
    if (input.size() < w) continue;
    mark_stretches(text, input, w, covered);
    any = true;
  }
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && covered[end]) ++end;
    out += echoed(text.substr(i, end - i), max_bytes);
    i = end;
  }
  return out;
}

std::vector<std::string_view> long_texts_of(const Json& args, std::size_t max_bytes) {
  std::vector<std::string_view> out;
  collect(args, max_bytes, 0, out);
  return out;
}

}  // namespace kav
