#include "core/db_search_index.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "base/fold.hpp"
#include "core/db_pair_filter.hpp"
#include "core/command_error.hpp"

namespace kav {

namespace {

void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int bytes = sqlite3_value_bytes(argv[0]);
  std::string buffer;
  const std::string_view folded = fold_utf8(std::string_view(text ? text : "", static_cast<std::size_t>(bytes)), buffer);
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The contentless index holds only the trigrams; removing a row from it needs the text
// it was indexed with, which the delete and update triggers fold again from the old row.
constexpr const char* kIndexSchema[] = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS cached_messages_fts USING fts5("
    " folded, content='', columnsize=0, detail='none', tokenize='trigram case_sensitive 1')",
    "CREATE TRIGGER IF NOT EXISTS cached_messages_fts_insert AFTER INSERT ON cached_messages"
    " WHEN new.role IN ('user', 'assistant') BEGIN"
    " INSERT INTO cached_messages_fts (rowid, folded) VALUES (new.rowid, kav_fold(new.content));"
    " END",
    "CREATE TRIGGER IF NOT EXISTS cached_messages_fts_delete AFTER DELETE ON cached_messages"
    " WHEN old.role IN ('user', 'assistant') BEGIN"
    " INSERT INTO cached_messages_fts (cached_messages_fts, rowid, folded)"
    " VALUES ('delete', old.rowid, kav_fold(old.content));"
    " END",
    "CREATE TRIGGER IF NOT EXISTS cached_messages_fts_update AFTER UPDATE ON cached_messages BEGIN"
    " INSERT INTO cached_messages_fts (cached_messages_fts, rowid, folded)"
    " SELECT 'delete', old.rowid, kav_fold(old.content) WHERE old.role IN ('user', 'assistant');"
    " INSERT INTO cached_messages_fts (rowid, folded)"
    " SELECT new.rowid, kav_fold(new.content) WHERE new.role IN ('user', 'assistant');"
    " END",
};

}  // namespace

void install_message_index(SQLite::Database& conn) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(conn.getHandle(), "kav_fold", 1, flags, nullptr, sql_fold, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    throw CommandError::internal(std::string("sqlite function: ") + sqlite3_errmsg(conn.getHandle()));
  }
  try {
    // A row replaced through a conflict fires the delete trigger only with this on.
    conn.exec("PRAGMA recursive_triggers = ON");
    // Read under the write lock: another process opening the same database may be filling
    // the index at this moment, and filling it twice would list every message twice.
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    const bool existed = conn.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'cached_messages_fts'").getInt() > 0;
    for (const char* statement : kIndexSchema) conn.exec(statement);
    if (!existed) {
      conn.exec("INSERT INTO cached_messages_fts (rowid, folded) SELECT rowid, kav_fold(content) FROM cached_messages"
                " WHERE role IN ('user', 'assistant')");
    }
    tx.commit();
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite index: ") + e.what());
  }
  install_pair_filter(conn);
}

void clear_message_cache(SQLite::Database& conn) {
  // The delete triggers go for the length of the transaction: a failure brings them back
  // with the rows.
  SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
  conn.exec("DROP TRIGGER IF EXISTS cached_messages_fts_delete");
  conn.exec("DROP TRIGGER IF EXISTS cached_session_pairs_delete");
  conn.exec("DELETE FROM cached_messages");
  conn.exec("INSERT INTO cached_messages_fts (cached_messages_fts) VALUES ('delete-all')");
  conn.exec("DELETE FROM cached_session_pairs");
  conn.exec("DELETE FROM cached_sessions");
  for (const char* statement : kIndexSchema) conn.exec(statement);
  create_pair_filter_schema(conn);
  tx.commit();
}

}  // namespace kav
