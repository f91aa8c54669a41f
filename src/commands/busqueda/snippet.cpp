// The marked excerpt of a local hit.
#include "commands/busqueda.hpp"
#include "commands/busqueda/characters.hpp"

#include <algorithm>
#include <utility>

namespace kav {

using namespace busqueda_detail;

namespace {

constexpr std::size_t kSnippetContext = 60;

}  // namespace

std::string build_snippet(std::string_view content, const std::vector<std::u32string>& terms) {
  // Matching runs on the folded copy while the output is taken from chars. Folding replaces one
  // character by one, so an index found in the one is valid in the other.
  const std::u32string chars = decode_utf8(content);
  std::u32string folded = chars;
  for (auto& c : folded) c = fold_char(c);
  const std::size_t n = folded.size();
  if (terms.empty()) return collapse_whitespace(content);
  const std::size_t p = find_folded(folded, terms[0], 0).value_or(0);
  // Offsets count code points, not bytes. A 5-character first term found at 100 gives the window
  // 40 to 165, cut at n; when it is not found, p is 0 and the excerpt starts at the beginning.
  const std::size_t s = p < kSnippetContext ? 0 : p - kSnippetContext;
  const std::size_t e = std::min(n, p + terms[0].size() + kSnippetContext);

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Cut only at its end, so hits keep absolute positions; one running past e gets no marker.
  const std::u32string_view window(folded.data(), e);
  for (const auto& term : terms) {
    std::size_t from = s;
    while (auto m = find_folded(window, term, from)) {
      ranges.emplace_back(*m, *m + term.size());
      from = *m + term.size();
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& r : ranges) {
    // Touching hits join too: 10-14 and 14-18 become 10-18.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }

  std::string out;
  if (p > kSnippetContext) out += "...";
  std::size_t next = 0;  // first merged range not yet closed
  for (std::size_t i = s; i < e; ++i) {
    while (next < merged.size() && merged[next].second <= i) ++next;
    if (next < merged.size() && merged[next].first == i) out += ">>>";
    append_utf8(out, chars[i]);
    if (next < merged.size() && merged[next].second == i + 1) out += "<<<";
  }
  if (e < n) out += "...";
  return collapse_whitespace(out);
}

}  // namespace kav
