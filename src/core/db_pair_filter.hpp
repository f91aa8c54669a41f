#pragma once
// The pair filter of the message cache: per session, which folded ASCII letters and
// digits its user and assistant messages hold, and which two of them stand side by side.
// Terms shorter than three characters cannot use the trigram index; with this filter they
// read only the sessions that can hold them.
#include <cstddef>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace kav {

// 36 characters (a-z, 0-9), one bit each, then one bit per ordered pair of them.
inline constexpr std::size_t kPairFilterBits = 36 + 36 * 36;
inline constexpr std::size_t kPairFilterBytes = (kPairFilterBits + 7) / 8;

// The filter of already folded UTF-8 text. Whitespace and every other character set no
// bit and separate their neighbours: a term never holds whitespace, and a term with any
// other character is not looked up through the filter.
std::string pair_filter_of_folded(std::string_view folded);
// Whether the filter tells exactly if a session holds this folded term: every character
// of it is an ASCII letter or digit.
bool pair_filter_covers(std::string_view folded_term);
// Every bit of `needed` is set in `have`. A stored filter of the wrong size holds
// everything: it can only add a candidate.
bool pair_filter_holds(std::string_view have, std::string_view needed);

// `cached_session_pairs` (session id, filter), kept in step with `cached_messages` by
// triggers that call `kav_pairs` and `kav_pairs_or` (registered here on the connection).
// A message's filter is added to its session's; a deleted or edited message leaves its
// bits behind (extra candidates, never a lost hit) until its session has no user or
// assistant message left. Filled from the cache when the table is first made.
void install_pair_filter(SQLite::Database& conn);
// The table and its triggers, where missing; inside the caller's transaction.
void create_pair_filter_schema(SQLite::Database& conn);

}  // namespace kav
