#include "core/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/db_search_index.hpp"
#include "core/command_error.hpp"
#include "platform/files.hpp"

namespace kav {

namespace {

// Created at every start; nothing is ever dropped. No key points at cached_sessions:
// messages, tags and marks may arrive for a session before any listing has seen it.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS cached_sessions ("
    " id TEXT PRIMARY KEY,"
    " title TEXT,"
    " source TEXT,"
    " updated_at TEXT,"
    " last_active REAL,"
    " message_count INTEGER NOT NULL DEFAULT 0,"
    " messages_synced_count INTEGER NOT NULL DEFAULT -1,"
    " preview TEXT,"
    " profile_id TEXT,"
    " is_active INTEGER NOT NULL DEFAULT 0,"
    " cached_at INTEGER NOT NULL"
    ")",
    "CREATE TABLE IF NOT EXISTS cached_messages ("
    " session_id TEXT NOT NULL,"
    " seq INTEGER NOT NULL,"
    " message_id TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " created_at TEXT,"
    " sources_json TEXT,"
    " PRIMARY KEY (session_id, seq)"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_cached_messages_session ON cached_messages(session_id)",
    "CREATE TABLE IF NOT EXISTS tags ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " color TEXT NOT NULL,"
    " icon TEXT NOT NULL,"
    " created_at TEXT NOT NULL"
    ")",
    "CREATE TABLE IF NOT EXISTS session_tags ("
    " session_id TEXT NOT NULL,"
    " tag_id TEXT NOT NULL,"
    " PRIMARY KEY (session_id, tag_id),"
    " FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_session_tags_session ON session_tags(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_session_tags_tag ON session_tags(tag_id)",
    "CREATE TABLE IF NOT EXISTS file_tags ("
    " file_path TEXT NOT NULL,"
    " tag_id TEXT NOT NULL,"
    " PRIMARY KEY (file_path, tag_id),"
    " FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE"
    ")",
    "CREATE TABLE IF NOT EXISTS archived_sessions ("
    " session_id TEXT PRIMARY KEY,"
    " archived_at INTEGER NOT NULL"
    ")",
    "CREATE TABLE IF NOT EXISTS pinned_sessions ("
    " session_id TEXT PRIMARY KEY,"
    " pinned_at INTEGER NOT NULL"
    ")",
};

// Databases made before the synced count existed get the column, -1 in every row.
void ensure_column(SQLite::Database& db, const std::string& table, const std::string& column,
                   const std::string& definition) {
  try {
    SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
    while (info.executeStep()) {
      const auto name = info.getColumn(1);
      if (name.isNull()) continue;
      if (name.getString() == column) return;
    }
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite pragma table_info: ") + e.what());
  }
  try {
    db.exec("ALTER TABLE " + table + " ADD COLUMN " + column + " " + definition);
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal("sqlite add column " + column + ": " + e.what());
  }
}

}  // namespace

std::shared_ptr<CacheDb> CacheDb::open(const std::filesystem::path& file) {
  if (file.has_parent_path() && !platform::make_private_folder(file.parent_path()))
    throw CommandError::io(std::error_code(errno, std::generic_category()));
  const std::string name = file.string();
  if (name.find('\0') != std::string::npos) throw CommandError::internal("sqlite open: path holds a NUL character");
  // The cache holds message text: readable by the user only. SQLite gives its journal
  // files the mode of the database file, so the file is created (or narrowed) first.
  const bool plain_file = name != ":memory:" && name.rfind("file:", 0) != 0;
  if (int fd = plain_file ? ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1; fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((name + suffix).c_str(), 0600);
  }

  std::shared_ptr<CacheDb> db;
  try {
    // The program's own mutex serialises every use, so SQLite's is off.
    const int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
#ifdef SQLITE_OPEN_EXRESCODE
                      | SQLITE_OPEN_EXRESCODE
#endif
        ;
    db = std::make_shared<CacheDb>(SQLite::Database(name, flags, 5000));
#ifndef SQLITE_OPEN_EXRESCODE
    sqlite3_extended_result_codes(db->conn.getHandle(), 1);
#endif
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite open: ") + e.what());
  }
  sqlite3* handle = db->conn.getHandle();

  // Two processes may open a new database at the same moment (the program and the command
  // harness). The switch to WAL can be refused outright rather than waited for, so it is
  // tried again for as long as the busy timeout; the tables are made under the write lock
  // taken first, since a write begun from an older snapshot is refused without waiting too.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  for (;;) {
    try {
      db->conn.exec("PRAGMA journal_mode = WAL");
      break;
    } catch (const SQLite::Exception& e) {
      if ((e.getErrorCode() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up)
        throw CommandError::internal("sqlite schema: " + sqlite_failure_text(e, handle));
      sqlite3_sleep(20);
    }
  }
  try {
    db->conn.exec("PRAGMA foreign_keys = ON");
    SQLite::Transaction tx(db->conn, SQLite::TransactionBehavior::IMMEDIATE);
    for (const char* statement : kSchema) db->conn.exec(statement);
    ensure_column(db->conn, "cached_sessions", "messages_synced_count", "INTEGER NOT NULL DEFAULT -1");
    tx.commit();
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal("sqlite schema: " + sqlite_failure_text(e, handle));
  }
  install_message_index(db->conn);
  return db;
}

std::shared_ptr<CacheDb> CacheDb::stand_in_for(const std::filesystem::path& file) {
  auto db = open(":memory:");
  db->stands_in_for_ = file;
  return db;
}

void CacheDb::reopen_file() {
  if (stands_in_for_.empty()) return;
  auto file = open(stands_in_for_);
  conn = std::move(file->conn);
  stands_in_for_.clear();
}

std::string sqlite_failure_text(const std::exception& e, sqlite3* handle) {
  const auto* failure = dynamic_cast<const SQLite::Exception*>(&e);
  if (failure == nullptr || handle == nullptr || (failure->getErrorCode() & 0xff) != SQLITE_IOERR) return e.what();
  const int err = sqlite3_system_errno(handle);
  if (err == 0) return e.what();
  // The same words as a file write that found the disk full, so every reader tells one
  // full disk alike.
  if (err == ENOSPC) return fmt::format("database or disk is full ({}, os error {})", e.what(), err);
  return fmt::format("{}: {} (os error {})", e.what(), std::generic_category().message(err), err);
}

std::int64_t unix_millis_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

std::int64_t unix_millis_now() { return unix_millis_at(std::chrono::system_clock::now()); }

}  // namespace kav
