// The query that asks the cache's trigram index (db_search_index) for the messages holding every term.
#include "commands/busqueda.hpp"
#include "commands/busqueda/characters.hpp"

namespace kav {

using namespace busqueda_detail;

std::optional<std::string> index_match_expression(const std::vector<std::string>& folded_terms) {
  std::string out;
  for (const auto& term : folded_terms) {
    const std::u32string chars = decode_utf8(term);
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
      if (!out.empty()) out += " AND ";
      out += '"';
      for (char32_t c : chars.substr(i, 3)) {
        if (c == U'"') out += '"';
        append_utf8(out, c);
      }
      out += '"';
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kav
