// The plain scan: every user and assistant message of the cache, in search order.
#include "commands/busqueda/cache_search.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "commands/busqueda.hpp"
#include "commands/busqueda/budget.hpp"
#include "commands/busqueda/hits.hpp"
#include "core/db.hpp"
#include "core/state.hpp"

namespace kav::busqueda_detail {

namespace {

struct CachedMessage {
  std::uint32_t session;  // index into the sessions
  std::int64_t seq;
  std::string content;
};

// The user and assistant messages of the cache with their sessions, in search order:
// sessions by COALESCE(last_active, 0) descending then id, messages by seq; messages of
// sessions that were never listed count as activity 0 with no title.
//
// Read as two plain scans and ordered here: sorting the joined rows inside SQLite spills
// every message's text to temporary files, which costs more than the whole search.
struct CacheSnapshot {
  std::vector<CachedSession> sessions;
  std::vector<CachedMessage> messages;
  std::vector<std::uint32_t> order;  // indices into messages
};

// Copies what the search needs under a single lock, then sorts after releasing it. Sessions get
// ranked first, and messages are ordered by their session's rank.
CacheSnapshot read_cache_snapshot(const AppState& state) {
  CacheSnapshot snap;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> sessions_q, messages_q;
    try {
      sessions_q.emplace(state.db->conn, "SELECT id, title, last_active FROM cached_sessions");
      messages_q.emplace(state.db->conn,
                         "SELECT session_id, seq, content FROM cached_messages WHERE role IN ('user', 'assistant')");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    std::unordered_map<std::string, std::uint32_t> index;
    try {
      while (sessions_q->executeStep()) {
        CachedSession s;
        s.id = sessions_q->getColumn(0).getString();
        if (!sessions_q->getColumn(1).isNull()) s.title = sessions_q->getColumn(1).getString();
        const SQLite::Column active = sessions_q->getColumn(2);
        if (active.isInteger() || active.isFloat()) {
          s.last_active = active.getDouble();
        } else if (!active.isNull()) {
          // An activity of the wrong type is only noted here. It raises an error further down if
          // the session turns out to have a message to search, so an empty session does no harm.
          s.unreadable = active.isText() ? "Text" : "Blob";
        }
        // Must come before the push_back, while the size is still the position this session will
        // take.
        index.emplace(s.id, static_cast<std::uint32_t>(snap.sessions.size()));
        snap.sessions.push_back(std::move(s));
      }
      std::string last_id;
      std::uint32_t last_index = 0;
      bool have_last = false;
      while (messages_q->executeStep()) {
        const SQLite::Column id_col = messages_q->getColumn(0);
        const std::string_view id(id_col.getText(), static_cast<std::size_t>(id_col.getBytes()));
        // Rows of one session that follow each other skip the map lookup. The have_last flag
        // covers the first row, whose id could be empty and so equal the initial last_id.
        if (!have_last || id != last_id) {
          last_id.assign(id);
          auto [it, added] = index.try_emplace(last_id, static_cast<std::uint32_t>(snap.sessions.size()));
          // A message whose session is not listed gets a bare entry, so each message has a valid
          // session position and the sort below can treat all sessions alike.
          if (added) snap.sessions.push_back(CachedSession{last_id, std::nullopt, std::nullopt, nullptr, false});
          last_index = it->second;
          have_last = true;
          if (const char* type = snap.sessions[last_index].unreadable) {
            throw CommandError::internal(
                fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active", type));
          }
        }
        const SQLite::Column content = messages_q->getColumn(2);
        // Texts are copied whole by byte count, since the column's memory is valid only until the
        // next step.
        snap.messages.push_back(CachedMessage{last_index, messages_q->getColumn(1).getInt64(),
                                              std::string(content.getText(), static_cast<std::size_t>(content.getBytes()))});
      }
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }

  std::vector<std::uint32_t> by_activity(snap.sessions.size());
  for (std::uint32_t i = 0; i < by_activity.size(); ++i) by_activity[i] = i;
  // This order must agree with the one in search_sessions_in_order and search_by_index, or the
  // same query would rank its hits differently depending on the walk chosen.
  std::sort(by_activity.begin(), by_activity.end(), [&](std::uint32_t a, std::uint32_t b) {
    const double ka = snap.sessions[a].last_active.value_or(0.0), kb = snap.sessions[b].last_active.value_or(0.0);
    if (ka != kb) return ka > kb;
    return snap.sessions[a].id < snap.sessions[b].id;
  });
  // Inverts by_activity, so that comparing two sessions takes two lookups instead of comparing
  // activities and ids again. If by_activity is {2, 0, 1}, then rank is {1, 2, 0}: session 2 comes
  // first.
  std::vector<std::uint32_t> rank(snap.sessions.size());
  for (std::uint32_t r = 0; r < by_activity.size(); ++r) rank[by_activity[r]] = r;

  snap.order.resize(snap.messages.size());
  // Positions are sorted instead of the messages themselves, which stay where they were read.
  for (std::uint32_t i = 0; i < snap.order.size(); ++i) snap.order[i] = i;
  std::sort(snap.order.begin(), snap.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& ma = snap.messages[a];
    const auto& mb = snap.messages[b];
    if (ma.session != mb.session) return rank[ma.session] < rank[mb.session];
    return ma.seq < mb.seq;
  });
  return snap;
}

}  // namespace

// Needs neither the index nor the pair filter, at the price of copying all user and assistant
// messages before the first is matched. Matching then runs without the database lock.
Json search_by_scan(const AppState& state, const std::vector<std::u32string>& terms,
                    const std::vector<std::string>& terms_utf8) {
  CacheSnapshot snap = read_cache_snapshot(state);
  Json hits = Json::array();
  std::string buffer;
  std::size_t seen = 0;
  for (std::uint32_t i : snap.order) {
    if (hits.size() >= kMaxHits) break;
    // Calls keep_going at the 256th message, the 512th and so on. Messages of sessions that
    // already have a hit are counted too, since the count is raised before that check.
    if ((++seen & 255) == 0) keep_going();
    const CachedMessage& message = snap.messages[i];
    // A reference, not a copy, because the hit flag set below must be seen by the session's later
    // messages.
    CachedSession& session = snap.sessions[message.session];
    if (session.hit) continue;  // one hit per session: its first matching message
    if (!holds_all(message.content, terms_utf8, buffer)) continue;
    // The folded terms in UTF-8 decide the match, and the same terms as UTF-32 go to
    // build_snippet.
    hits.push_back(make_hit(session.id, session.title, build_snippet(message.content, terms), false,
                            session.last_active));
    session.hit = true;
  }
  return hits;
}

}  // namespace kav::busqueda_detail
