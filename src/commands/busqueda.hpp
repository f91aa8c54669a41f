#pragma once
// Session search: the dashboard's search first, else the local message cache with
// accent- and case-insensitive matching and a marked excerpt.
#include <optional>
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/fold.hpp"
#include "base/form_encoding.hpp"
#include "base/json.hpp"
#include "core/db_search_index.hpp"

namespace SQLite {
class Database;
}

namespace kav {

struct AppState;
class Dispatcher;

// Split on Unicode white space, empty pieces dropped, joined with single spaces.
std::string collapse_whitespace(std::string_view text);
// Pieces split on Unicode white space with leading and trailing `"` and `*` removed.
std::vector<std::string> query_terms(std::string_view text);
// The excerpt of a local hit: up to 60 characters around the first term's first match,
// every term occurrence inside it between ">>>" and "<<<". Every term occurs in `content`.
std::string build_snippet(std::string_view content, const std::vector<std::u32string>& folded_terms);

// {"aciertos": [...], "origen": "servidor" | "local"}.
// Queries longer than the server takes (its limits are far below) are searched by their
// first kMaxQueryChars characters, cut at the last white space within them.
inline constexpr std::size_t kMaxQueryChars = 256;
inline constexpr std::chrono::milliseconds kLocalSearchLimit{5000};
std::string cap_query(const std::string& trimmed);
Json search_sessions(const AppState& state, const std::string& query, std::stop_token stop = {});
// The local half alone, over `cached_messages`. With more index candidates than
// `many_candidates` the sessions are walked in the scan's order instead of reading every
// candidate. A term shorter than three characters walks only the sessions whose pair
// filter holds it (see db_pair_filter.hpp) when the filter can tell; otherwise it scans.
inline constexpr std::size_t kManyCandidates = 20000;
// Stops with "cancelado" when `stop` is requested and with "timeout" once it has run for
// kLocalSearchLimit; no partial answer is given.
Json search_local_cache(const AppState& state, const std::string& trimmed_query,
                        std::size_t many_candidates = kManyCandidates, std::stop_token stop = {});

// The index query that finds every message holding all the folded terms (UTF-8): each
// trigram of each term of three or more characters; nothing when no term is that long
// (the index cannot narrow the search then). Candidates are a superset: each is checked
// against the rule before it counts.
std::optional<std::string> index_match_expression(const std::vector<std::string>& folded_terms);

void register_busqueda_commands(Dispatcher& d);

}  // namespace kav
