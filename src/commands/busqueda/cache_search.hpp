#pragma once
// The ways the local search walks the message cache. Each gives the hits the plain scan
// would: sessions by COALESCE(last_active, 0) descending then id, messages by seq, the
// first matching message of each session, at most kMaxHits.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"

namespace kav {
struct AppState;
}

namespace kav::busqueda_detail {

struct CachedSession {
  std::string id;
  std::optional<std::string> title;
  std::optional<double> last_active;
  const char* unreadable = nullptr;  // "Text" or "Blob" when last_active is not a number
  bool hit = false;
};

// Whether the folded text holds every folded term.
bool holds_all(std::string_view text, const std::vector<std::string>& terms_utf8, std::string& buffer);

// Every user and assistant message, read whole and walked in order.
Json search_by_scan(const AppState& state, const std::vector<std::u32string>& terms,
                    const std::vector<std::string>& terms_utf8);

// The messages the index names, in the order of the scan, checked against the rule: the
// same hits as the scan, reading only the candidates' rows. Nothing when there are more
// than `many_candidates`.
std::optional<Json> search_by_index(const AppState& state, const std::string& match,
                                    const std::vector<std::u32string>& terms,
                                    const std::vector<std::string>& terms_utf8, std::size_t many_candidates);

// When a common word makes a large share of the messages candidates, the scan's own order
// finds 30 hits within the first sessions: sessions in that order, each one's messages in
// sequence order, until 30 hits, reading nothing further. Sessions without activity
// (never listed, or listed without a positive one) are only gathered when the walk gets
// that far. With `only`, every other session is passed over.
Json search_sessions_in_order(const AppState& state, const std::vector<std::u32string>& terms,
                              const std::vector<std::string>& terms_utf8,
                              const std::unordered_set<std::string>* only = nullptr);

// The sessions whose pair filter holds every character and pair of every term.
std::unordered_set<std::string> sessions_passing_filter(const AppState& state,
                                                        const std::vector<std::string>& terms_utf8);

}  // namespace kav::busqueda_detail
