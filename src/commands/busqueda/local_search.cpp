// The local search: the query's terms, and which walk of the cache answers them.
#include "commands/busqueda.hpp"

#include <algorithm>
#include <utility>

#include "commands/busqueda/budget.hpp"
#include "commands/busqueda/cache_search.hpp"
#include "commands/busqueda/characters.hpp"
#include "commands/busqueda/hits.hpp"
#include "core/db_pair_filter.hpp"

namespace kav {

using namespace busqueda_detail;

Json search_local_cache(const AppState& state, const std::string& trimmed_query, std::size_t many_candidates,
                        std::stop_token stop) {
  const SearchBudget budget{stop, CommandClock::now() + kLocalSearchLimit};
  const SearchBudget* outer = std::exchange(current_budget, &budget);
  struct Restore {
    const SearchBudget* outer;
    ~Restore() { current_budget = outer; }
  } restore{outer};
  keep_going();
  std::vector<std::u32string> terms;
  std::vector<std::string> terms_utf8;
  for (const auto& t : query_terms(trimmed_query)) {
    terms.push_back(fold_text(t));
    terms_utf8.push_back(encode(terms.back()));
  }
  if (terms.empty()) return result(Json::array(), "local");
  const auto match = index_match_expression(terms_utf8);
  if (match) {
    if (auto hits = search_by_index(state, *match, terms, terms_utf8, many_candidates)) {
      return result(std::move(*hits), "local");
    }
  }
  // Too short for the trigram index: the sessions' pair filter tells exactly which
  // sessions hold a term made of the letters and digits it records, and one such term is
  // enough to narrow the walk (the other terms only add bits, each a superset of its own).
  const bool narrowed = std::any_of(terms_utf8.begin(), terms_utf8.end(), [](const std::string& term) {
    return term.size() < 3 && pair_filter_covers(term);
  });
  if (narrowed) {
    const auto only = sessions_passing_filter(state, terms_utf8);
    return result(search_sessions_in_order(state, terms, terms_utf8, &only), "local");
  }
  if (match) return result(search_sessions_in_order(state, terms, terms_utf8), "local");
  return result(search_by_scan(state, terms, terms_utf8), "local");
}

}  // namespace kav
