// The search session by session, in search order, stopping at the last hit it needs; and
// the sessions the pair filter lets it visit.
#include "commands/busqueda/cache_search.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/busqueda.hpp"
#include "commands/busqueda/budget.hpp"
#include "commands/busqueda/hits.hpp"
#include "core/db_pair_filter.hpp"
#include "core/db.hpp"
#include "core/state.hpp"

namespace kav::busqueda_detail {

// Folds the text once and looks for each term as bytes, so the terms must already be folded and
// encoded as UTF-8. Comparing bytes is enough because a valid UTF-8 sequence cannot match starting
// in the middle of another character. The folded text lives in buffer, which callers reuse from
// one message to the next.
bool holds_all(std::string_view text, const std::vector<std::string>& terms_utf8, std::string& buffer) {
  const std::string_view folded = fold_utf8(text, buffer);
  for (const auto& term : terms_utf8) {
    if (folded.find(term) == std::string_view::npos) return false;
  }
  return true;
}

// Reads messages one session at a time, best ranked first, so it can stop at the cap without
// touching the rest of the cache. When only is given, just those sessions are visited; a null
// pointer means all of them.
Json search_sessions_in_order(const AppState& state, const std::vector<std::u32string>& terms,
                              const std::vector<std::string>& terms_utf8,
                              const std::unordered_set<std::string>* only) {
  std::vector<CachedSession> listed;
  {
    std::lock_guard lock(state.db->mu);
    try {
      SQLite::Statement q(state.db->conn, "SELECT id, title, last_active FROM cached_sessions");
      while (q.executeStep()) {
        CachedSession s;
        s.id = q.getColumn(0).getString();
        if (only && !only->count(s.id)) continue;
        if (!q.getColumn(1).isNull()) s.title = q.getColumn(1).getString();
        const SQLite::Column active = q.getColumn(2);
        if (active.isInteger() || active.isFloat()) {
          s.last_active = active.getDouble();
        } else if (!active.isNull()) {
          // Kept for later: the error is raised in visit, and only if the session is reached and
          // has a message.
          s.unreadable = active.isText() ? "Text" : "Blob";
        }
        listed.push_back(std::move(s));
      }
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite row: ") + e.what());
    }
  }
  // Used for both sorts, so the two parts of the walk join into one order.
  auto before = [](const CachedSession& a, const CachedSession& b) {
    const double ka = a.last_active.value_or(0.0), kb = b.last_active.value_or(0.0);
    if (ka != kb) return ka > kb;
    return a.id < b.id;
  };
  std::sort(listed.begin(), listed.end(), before);

  Json hits = Json::array();
  std::string buffer;
  std::vector<std::string> contents;
  // One session: its candidate messages read under the lock, matched after it.
  std::optional<SQLite::Statement> rows;
  {
    std::lock_guard lock(state.db->mu);
    try {
      // Prepared once and bound anew for each session by visit. The order by seq makes the first
      // match the earliest message.
      rows.emplace(state.db->conn,
                   "SELECT content FROM cached_messages WHERE session_id = ?1 "
                   "AND role IN ('user', 'assistant') ORDER BY seq");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
  }
  // Adds at most one hit. All the session's texts are copied under the lock, which is released
  // before folding and matching begin.
  auto visit = [&](const CachedSession& session) {
    keep_going();
    contents.clear();
    {
      std::lock_guard lock(state.db->mu);
      try {
        // A statement must be reset before it can be bound again, as the previous visit left it
        // stepped to its end.
        rows->reset();
        rows->bind(1, session.id);
        bool first = true;
        while (rows->executeStep()) {
          if (first && session.unreadable) {
            throw CommandError::internal(
                fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active", session.unreadable));
          }
          first = false;
          const SQLite::Column text = rows->getColumn(0);
          contents.emplace_back(text.getText(), static_cast<std::size_t>(text.getBytes()));
        }
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
    for (const auto& text : contents) {
      if (!holds_all(text, terms_utf8, buffer)) continue;
      hits.push_back(make_hit(session.id, session.title, build_snippet(text, terms), false, session.last_active));
      return;
    }
  };

  std::size_t i = 0;
  // Only sessions with activity above 0 are visited here, because unlisted ones count as 0 and
  // cannot rank before them. With activities 5, 2, 0 and -1, the loop stops at i = 2 and leaves
  // the last two for the second part.
  for (; i < listed.size() && hits.size() < kMaxHits && listed[i].last_active.value_or(0.0) > 0; ++i) visit(listed[i]);
  // Leaving here spares the query for unlisted sessions, which has to go through the messages.
  if (hits.size() >= kMaxHits) return hits;

  // The rest: activity 0 (listed with 0 or none, and sessions never listed) by id, then
  // negative activity.
  std::vector<CachedSession> rest;
  {
    std::unordered_set<std::string> known;
    for (const auto& s : listed) known.insert(s.id);
    auto add_unlisted = [&](std::string id) {
      if (!known.count(id)) rest.push_back(CachedSession{std::move(id), std::nullopt, std::nullopt, nullptr, false});
    };
    // The filter's ids already name each session worth visiting, so those missing from the list
    // are found without a query.
    if (only) {
      for (const auto& id : *only) add_unlisted(id);
    } else {
      std::lock_guard lock(state.db->mu);
      try {
        SQLite::Statement q(state.db->conn, "SELECT DISTINCT session_id FROM cached_messages");
        while (q.executeStep()) add_unlisted(q.getColumn(0).getString());
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
  }
  // Listed sessions from i on were not visited yet. They join the unlisted ones before sorting,
  // since those with activity 0 interleave with them by id.
  for (std::size_t j = i; j < listed.size(); ++j) rest.push_back(listed[j]);
  std::sort(rest.begin(), rest.end(), before);
  for (const auto& s : rest) {
    if (hits.size() >= kMaxHits) break;
    visit(s);
  }
  return hits;
}

// The sessions whose pair filter holds every character and pair of every term.
std::unordered_set<std::string> sessions_passing_filter(const AppState& state,
                                                        const std::vector<std::string>& terms_utf8) {
  // Gathers the bits of all terms into one mask, so each session is compared once, however many
  // terms there are. Bytes 0x01 and 0x04 from two terms combine to 0x05, and a session must have
  // both bits.
  std::string needed(kPairFilterBytes, '\0');
  for (const auto& term : terms_utf8) {
    const std::string bits = pair_filter_of_folded(term);
    for (std::size_t i = 0; i < needed.size(); ++i) needed[i] = static_cast<char>(needed[i] | bits[i]);
  }
  std::unordered_set<std::string> passing;
  std::lock_guard lock(state.db->mu);
  InterruptWhenSpent interrupt(state.db->conn);
  try {
    SQLite::Statement q(state.db->conn, "SELECT session_id, pairs FROM cached_session_pairs");
    while (q.executeStep()) {
      const SQLite::Column pairs = q.getColumn(1);
      const std::string_view have(static_cast<const char*>(pairs.getBlob()),
                                  static_cast<std::size_t>(pairs.getBytes()));
      // The view into the row is used only before the next step; just the id of a passing session
      // is copied out. Passing does not make a hit, as holds_all still checks the texts.
      if (pair_filter_holds(have, needed)) passing.insert(q.getColumn(0).getString());
    }
  } catch (const SQLite::Exception& e) {
    throw_row_failure(e);
  }
  return passing;
}

}  // namespace kav::busqueda_detail
