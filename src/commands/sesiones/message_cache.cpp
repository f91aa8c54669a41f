/*
 * Keeps the cached messages of a session together with the count that says how far they are
 * synced. A rewrite deletes the old rows, inserts the new ones numbered by seq and upserts
 * messages_synced_count, all under the database mutex and in one transaction; a read returns the
 * rows in seq order. The two functions that take an open connection do no locking, so their
 * callers here hold state.db->mu first. SQLite errors are rethrown as CommandError with a prefix
 * naming the step that failed, and a rewrite logs them instead of passing them on.
 */
#include "commands/sesiones/message_cache.hpp"

#include <mutex>

#include "commands/sesiones/answer_fields.hpp"
#include "core/db.hpp"
#include "core/command_error.hpp"
#include "base/json_limits.hpp"
#include "core/state.hpp"

namespace kav {

// The caller must hold the database mutex. A session with no rows gives an empty vector, not an
// error.
std::vector<MessageRecord> load_cached_messages(SQLite::Database& conn, const std::string& session_id) {
  // Held in an optional so that the statement is built inside its own try block yet outlives it;
  // prepare, bind and step failures then each get their own message.
  std::optional<SQLite::Statement> q;
  try {
    q.emplace(conn,
              "SELECT message_id, role, content, created_at, sources_json FROM cached_messages "
              "WHERE session_id = ?1 ORDER BY seq ASC");
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
  }
  try {
    q->bind(1, session_id);
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite query: ") + e.what());
  }
  std::vector<MessageRecord> out;
  try {
    while (q->executeStep()) {
      MessageRecord m;
      m.id = q->getColumn(0).getString();
      m.role = q->getColumn(1).getString();
      m.content = q->getColumn(2).getString();
      if (!q->getColumn(3).isNull()) m.created_at = q->getColumn(3).getString();
      if (!q->getColumn(4).isNull()) {
        m.sources = parse_json_or_discarded(q->getColumn(4).getString());
        // Sources that do not parse cost the message only its sources: they become null and the
        // row is still returned.
        if (m.sources.is_discarded()) m.sources = nullptr;
      }
      out.push_back(std::move(m));
    }
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite row: ") + e.what());
  }
  return out;
}

// On insert ?2 fills both counts, so a session the list has not stored yet starts in step with
// itself. On conflict only messages_synced_count changes: with message_count 12 stored and a count
// of 10, the row ends as 12 and 10, and list_messages sees the difference and reads live.
void mark_session_synced(SQLite::Database& conn, const std::string& session_id, std::int64_t count,
                         std::int64_t now_millis) {
  try {
    SQLite::Statement s(conn,
                        "INSERT INTO cached_sessions (id, message_count, messages_synced_count, cached_at) "
                        "VALUES (?1, ?2, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
                        "messages_synced_count = excluded.messages_synced_count");
    s.bind(1, session_id);
    s.bind(2, count);
    s.bind(3, now_millis);
    s.exec();
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite mark synced: ") + e.what());
  }
}

namespace sesiones_detail {

// Replaces the session's cached page and records its synced count, all in one
// transaction: the rows and the count that vouches for them never disagree. The count is the
// one the conversation list gave before the page was read (the element count without one): a
// list read meanwhile may count messages stored after the page was read, and the page must
// not be taken as in step with it.
void rewrite_message_cache(const AppState& state, const std::string& session_id,
                           const std::vector<MessageRecord>& records, std::int64_t element_count,
                           std::optional<std::int64_t> listed_before_read) {
  const std::int64_t now = state_millis_now(state);
  try {
    std::lock_guard lock(state.db->mu);
    auto& conn = state.db->conn;
    // Example: the list said 10 and the page then read holds 11 elements, so 10 is stored. Once
    // the list says 11, the counts differ and the page is fetched again.
    const std::int64_t count = listed_before_read.value_or(element_count);
    std::optional<SQLite::Transaction> tx;
    try {
      // IMMEDIATE takes the write lock here, so a busy database fails before any row is deleted.
      // Every exit without commit() destroys tx, which rolls back.
      tx.emplace(conn, SQLite::TransactionBehavior::IMMEDIATE);
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite tx: ") + e.what());
    }
    try {
      SQLite::Statement del(conn, "DELETE FROM cached_messages WHERE session_id = ?1");
      del.bind(1, session_id);
      del.exec();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite clear messages: ") + e.what());
    }
    try {
      SQLite::Statement ins(conn,
                            "INSERT INTO cached_messages (session_id, seq, message_id, role, content, created_at, "
                            "sources_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      std::int64_t seq = 0;
      for (const auto& m : records) {
        ins.bind(1, session_id);
        ins.bind(2, seq++);
        ins.bind(3, m.id);
        ins.bind(4, m.role);
        ins.bind(5, m.content);
        if (m.created_at) {
          ins.bind(6, *m.created_at);
        } else {
          // Bindings survive reset(), so null must be bound explicitly; otherwise this row would
          // keep the created_at of an earlier message.
          ins.bind(6);
        }
        // Null sources are stored as the JSON text null, not as SQL NULL; load_cached_messages
        // parses it back to a null value.
        ins.bind(7, m.sources.dump());
        ins.exec();
        ins.reset();
      }
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite insert message: ") + e.what());
    }
    try {
      mark_session_synced(conn, session_id, count, now);
    } catch (const CommandError& e) {
      // Rolled back with the rows: the old page and its count stay together.
      log()->warn("failed to mark messages synced for session {}: {}", session_id, e.message());
      return;
    }
    try {
      tx->commit();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite commit: ") + e.what());
    }
  } catch (const CommandError& e) {
    log()->warn("failed to cache messages for session {}: {}", session_id, e.message());
  }
}

// Takes the database mutex itself. An empty vector means that no rows are stored, while nullopt
// means that the read failed; list_messages treats the two differently on its cache hit path.
std::optional<std::vector<MessageRecord>> cached_page(const AppState& state, const std::string& session_id) {
  try {
    std::lock_guard lock(state.db->mu);
    return load_cached_messages(state.db->conn, session_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sesiones_detail

}  // namespace kav
