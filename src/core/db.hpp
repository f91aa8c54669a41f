#pragma once
// The local cache database "local-cache.sqlite3": one connection behind one mutex.
// Every statement runs under `mu` on the calling thread.
//
// Another process (a second instance, a tool) may write the same file. Every write
// transaction therefore begins IMMEDIATE (SQLite::TransactionBehavior::IMMEDIATE): it
// takes the write lock at its start, waiting under the busy timeout, instead of reading
// first and then failing with "database is locked" when the lock cannot be upgraded.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kav {

class CacheDb {
 public:
  // Opens (creating) the file, sets WAL and foreign keys, runs the schema batch and the
  // column migration. Throws CommandError internal "sqlite open: …" / "sqlite schema: …".
  static std::shared_ptr<CacheDb> open(const std::filesystem::path& file);

  // An in-memory cache that stands in for `file`, which had no room when it was opened.
  // Nothing written to it outlives the process, so the user's own tables (tags, archive and
  // pin marks) are written only once `reopen_file` has the file back.
  static std::shared_ptr<CacheDb> stand_in_for(const std::filesystem::path& file);

  std::mutex mu;
  SQLite::Database conn;

  explicit CacheDb(SQLite::Database db) : conn(std::move(db)) {}

  // The file this connection stands in for; empty when it is the file's own.
  const std::filesystem::path& stands_in_for() const { return stands_in_for_; }
  // Under `mu`: for a stand-in, tries the file again and, when it opens, takes its
  // connection (the rows cached in memory meanwhile are dropped: the agent has them).
  // Throws the open's CommandError when the file still cannot be used.
  void reopen_file();

 private:
  std::filesystem::path stands_in_for_;
};

// SQLite's text for a failure, with the system's error that lies behind an I/O failure:
// SQLite says "disk I/O error" for a shared-memory file that found no room as much as for a
// failing disk, and only the system's error number tells a full disk (28) from another.
std::string sqlite_failure_text(const std::exception& e, sqlite3* handle);

inline constexpr const char* kCacheDbFileName = "local-cache.sqlite3";

// Wall-clock Unix milliseconds, 0 before 1970.
std::int64_t unix_millis_now();
// The same for a given instant (sub-millisecond part cut off).
std::int64_t unix_millis_at(std::chrono::system_clock::time_point t);

}  // namespace kav
