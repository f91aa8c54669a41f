#pragma once
// The local cache database "local-cache.sqlite3": one connection behind one mutex.
// Every statement runs under `mu` on the calling thread.
//
// Another process (a second instance, a tool) may write the same file. Every write
// transaction therefore begins IMMEDIATE (SQLite::TransactionBehavior::IMMEDIATE): it
// takes the write lock at its start, waiting under the busy timeout, instead of reading
// first and then failing with "database is locked" when the lock cannot be upgraded.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kav {

class CacheDb {
 public:
  // Opens (creating) the file, sets WAL and foreign keys, runs the schema batch and the
  // column migration. Throws CommandError internal "sqlite open: …" / "sqlite schema: …".
  static std::shared_ptr<CacheDb> open(const std::filesystem::path& file);

  std::mutex mu;
  SQLite::Database conn;

  explicit CacheDb(SQLite::Database db) : conn(std::move(db)) {}
};

inline constexpr const char* kCacheDbFileName = "local-cache.sqlite3";

// Wall-clock Unix milliseconds, 0 before 1970.
std::int64_t unix_millis_now();
// The same for a given instant (sub-millisecond part cut off).
std::int64_t unix_millis_at(std::chrono::system_clock::time_point t);

}  // namespace kav
