// The search through the trigram index: only the candidates' rows are read.
#include "commands/busqueda/cache_search.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "commands/busqueda.hpp"
#include "commands/busqueda/budget.hpp"
#include "commands/busqueda/hits.hpp"
#include "core/db.hpp"
#include "core/state.hpp"

namespace kav::busqueda_detail {

namespace {

// A matching message without its text, which is fetched later and only if still needed. The
// session field is a position in the sessions vector built beside the candidates.
struct Candidate {
  std::int64_t rowid;
  std::int64_t seq;
  std::uint32_t session;
};

// Contents are fetched this many candidates at a time, so the lock is not held while
// they are matched.
constexpr std::size_t kCandidateBatch = 64;

}  // namespace

// First counts the index's matches, and returns nullopt when there are too many, so that the
// caller picks another walk. Otherwise it orders the candidates and reads their contents in
// batches. The index only narrows the search: "abcd" asks for "abc" and "bcd", which a text may
// hold apart, so holds_all makes the final decision on each text.
std::optional<Json> search_by_index(const AppState& state, const std::string& match,
                                    const std::vector<std::u32string>& terms,
                                    const std::vector<std::string>& terms_utf8, std::size_t many_candidates) {
  std::vector<std::int64_t> rowids;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> q;
    try {
      q.emplace(state.db->conn, "SELECT rowid FROM cached_messages_fts WHERE cached_messages_fts MATCH ?1 LIMIT ?2");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    try {
      q->bind(1, match);
      // One row more than the limit is enough to tell "exactly the limit" from "too many". With a
      // limit of 500, up to 501 rows are asked for, and only the 501st makes the function give up.
      q->bind(2, static_cast<std::int64_t>(many_candidates) + 1);
      while (q->executeStep()) rowids.push_back(q->getColumn(0).getInt64());
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }
  // The count covers messages of every role, as the role filter is applied only in the next query.
  if (rowids.size() > many_candidates) return std::nullopt;

  std::vector<CachedSession> sessions;
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> q;
    try {
      // The left join keeps messages whose session is not listed; their title and last_active come
      // back null.
      q.emplace(state.db->conn,
                "SELECT m.rowid, m.session_id, m.seq, s.title, s.last_active FROM cached_messages m "
                "LEFT JOIN cached_sessions s ON s.id = m.session_id "
                "WHERE m.rowid IN (SELECT rowid FROM cached_messages_fts WHERE cached_messages_fts MATCH ?1) "
                "AND m.role IN ('user', 'assistant')");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    std::unordered_map<std::string, std::uint32_t> index;
    try {
      q->bind(1, match);
      while (q->executeStep()) {
        const std::string id = q->getColumn(1).getString();
        // The session's position is the vector's size before it is appended, so the push_back
        // below must happen exactly when the id is new. Later rows of that session reuse the
        // position.
        auto [it, added] = index.try_emplace(id, static_cast<std::uint32_t>(sessions.size()));
        if (added) {
          CachedSession s;
          s.id = id;
          if (!q->getColumn(3).isNull()) s.title = q->getColumn(3).getString();
          const SQLite::Column active = q->getColumn(4);
          if (active.isInteger() || active.isFloat()) {
            s.last_active = active.getDouble();
          } else if (!active.isNull()) {
            throw CommandError::internal(fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active",
                                                     active.isText() ? "Text" : "Blob"));
          }
          sessions.push_back(std::move(s));
        }
        candidates.push_back(Candidate{q->getColumn(0).getInt64(), q->getColumn(2).getInt64(), it->second});
      }
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }
  // Most recent activity first, with a missing one counted as 0, and ties broken by id. Within a
  // session seq decides, so the first text that matches is the session's earliest match.
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.session != b.session) {
      const CachedSession& sa = sessions[a.session];
      const CachedSession& sb = sessions[b.session];
      const double ka = sa.last_active.value_or(0.0), kb = sb.last_active.value_or(0.0);
      if (ka != kb) return ka > kb;
      return sa.id < sb.id;
    }
    return a.seq < b.seq;
  });

  Json hits = Json::array();
  std::string buffer;
  // The pointers refer to elements of candidates, which must not be resized or reordered from here
  // on.
  std::vector<std::pair<const Candidate*, std::string>> batch;
  std::size_t next = 0;
  while (next < candidates.size() && hits.size() < kMaxHits) {
    keep_going();
    batch.clear();
    {
      std::lock_guard lock(state.db->mu);
      try {
        SQLite::Statement content(state.db->conn, "SELECT content FROM cached_messages WHERE rowid = ?1");
        for (; next < candidates.size() && batch.size() < kCandidateBatch; ++next) {
          const Candidate& c = candidates[next];
          // Skips sessions that got their hit in an earlier batch, so their texts are not read.
          // Skipped candidates do not count towards the batch size.
          if (sessions[c.session].hit) continue;
          content.bind(1, c.rowid);
          // The lock was released since the candidates were listed, so a row may be gone by now;
          // it is then passed over.
          if (content.executeStep()) {
            const SQLite::Column text = content.getColumn(0);
            // The text is copied because SQLite's own pointer does not outlive the reset below,
            // while matching happens after the lock is released.
            batch.emplace_back(&c, std::string(text.getText(), static_cast<std::size_t>(text.getBytes())));
          }
          content.reset();
        }
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
    for (const auto& [c, text] : batch) {
      if (hits.size() >= kMaxHits) break;
      CachedSession& session = sessions[c->session];
      // One batch can carry several messages of the same session, so the flag is checked again
      // after each match.
      if (session.hit) continue;
      if (!holds_all(text, terms_utf8, buffer)) continue;
      hits.push_back(make_hit(session.id, session.title, build_snippet(text, terms), false, session.last_active));
      session.hit = true;
    }
  }
  return hits;
}

}  // namespace kav::busqueda_detail
