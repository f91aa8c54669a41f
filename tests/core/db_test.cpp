// The local cache database: file, schema, migration, time stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/tags.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "test_app.hpp"
#include "core/command_error.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

class CacheDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-db-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    file_ = dir_ / "nested" / kCacheDbFileName;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::set<std::string> names(CacheDb& db, const char* type) {
    std::set<std::string> out;
    SQLite::Statement q(db.conn, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
    q.bind(1, type);
    while (q.executeStep()) out.insert(q.getColumn(0).getString());
    return out;
  }
  static std::string schema_dump(CacheDb& db) {
    std::string out;
    SQLite::Statement q(db.conn, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    while (q.executeStep())
      out += q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " + q.getColumn(2).getString() + "\n";
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(CacheDbTest, FirstOpenCreatesFolderTablesIndexesAndSettings) {
  auto db = CacheDb::open(file_);
  EXPECT_TRUE(fs::exists(file_));
  // The message search index is a virtual table with its shadow tables beside it, and the
  // sessions' pair filter a table of its own.
  EXPECT_EQ(names(*db, "table"),
            (std::set<std::string>{"cached_sessions", "cached_messages", "tags", "session_tags", "file_tags",
                                   "archived_sessions", "pinned_sessions", "cached_messages_fts",
                                   "cached_messages_fts_data", "cached_messages_fts_idx", "cached_messages_fts_config",
                                   "cached_session_pairs"}));
  EXPECT_EQ(names(*db, "index"), (std::set<std::string>{"idx_cached_messages_session", "idx_session_tags_session",
                                                        "idx_session_tags_tag"}));
  EXPECT_EQ(db->conn.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(db->conn.execAndGet("PRAGMA foreign_keys").getInt(), 1);

  db->conn.exec("INSERT INTO cached_sessions (id, cached_at) VALUES ('s', 1)");
  SQLite::Statement q(db->conn, "SELECT messages_synced_count, message_count, is_active FROM cached_sessions");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), -1);
  EXPECT_EQ(q.getColumn(1).getInt(), 0);
  EXPECT_EQ(q.getColumn(2).getInt(), 0);
}

TEST_F(CacheDbTest, OlderDatabaseGetsTheSyncedCountAndSecondOpenChangesNothing) {
  fs::create_directories(file_.parent_path());
  {
    SQLite::Database old(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE cached_sessions (id TEXT PRIMARY KEY, title TEXT, source TEXT, updated_at TEXT,"
        " last_active REAL, message_count INTEGER NOT NULL DEFAULT 0, preview TEXT, profile_id TEXT,"
        " is_active INTEGER NOT NULL DEFAULT 0, cached_at INTEGER NOT NULL)");
    old.exec("INSERT INTO cached_sessions (id, title, message_count, cached_at) VALUES ('a', 'A', 7, 10), ('b', 'B', 2, 11)");
  }
  std::string first;
  {
    auto db = CacheDb::open(file_);
    SQLite::Statement q(db->conn, "SELECT id, title, message_count, messages_synced_count FROM cached_sessions ORDER BY id");
    int rows = 0;
    while (q.executeStep()) {
      ++rows;
      EXPECT_EQ(q.getColumn(3).getInt(), -1);
    }
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(db->conn.execAndGet("SELECT message_count FROM cached_sessions WHERE id = 'a'").getInt(), 7);
    first = schema_dump(*db);
  }
  auto again = CacheDb::open(file_);
  EXPECT_EQ(schema_dump(*again), first);
  EXPECT_EQ(again->conn.execAndGet("SELECT COUNT(*) FROM cached_sessions").getInt(), 2);
}

TEST_F(CacheDbTest, TwoConnectionsAtOnceAreHarmless) {
  auto a = CacheDb::open(file_);
  a->conn.exec("INSERT INTO tags VALUES ('t', 'n', 'c', 'i', 'now')");
  auto b = CacheDb::open(file_);
  EXPECT_EQ(b->conn.execAndGet("SELECT COUNT(*) FROM tags").getInt(), 1);
}

// Processes that open one database at the same moment (the program and the command
// harness, each with a connection of its own): every open succeeds, on a new file and on
// an older one whose search index the opens fill, and the index lists each message once.
TEST_F(CacheDbTest, ConnectionsOpeningAtTheSameMomentAllSucceedAndFillTheIndexOnce) {
  constexpr int kOpeners = 6;
  for (const bool older : {false, true}) {
    for (int round = 0; round < 15; ++round) {
      fs::remove_all(dir_);
      fs::create_directories(file_.parent_path());
      if (older) {
        SQLite::Database old(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("PRAGMA journal_mode = WAL");
        old.exec(
            "CREATE TABLE cached_messages (session_id TEXT NOT NULL, seq INTEGER NOT NULL, message_id TEXT NOT NULL,"
            " role TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT, sources_json TEXT,"
            " PRIMARY KEY (session_id, seq))");
        old.exec("INSERT INTO cached_messages VALUES ('s', 0, 'm0', 'user', 'hola caracola', NULL, NULL),"
                 " ('s', 1, 'm1', 'assistant', 'caracola adios', NULL, NULL)");
      }
      std::atomic<int> ready{0};
      std::vector<std::string> failures(kOpeners);
      std::vector<std::shared_ptr<CacheDb>> opened(kOpeners);
      std::vector<std::thread> openers;
      for (int i = 0; i < kOpeners; ++i) {
        openers.emplace_back([&, i] {
          ++ready;
          while (ready < kOpeners) std::this_thread::yield();
          try {
            opened[i] = CacheDb::open(file_);
          } catch (const CommandError& e) {
            failures[i] = e.message();
          }
        });
      }
      for (auto& t : openers) t.join();
      for (int i = 0; i < kOpeners; ++i)
        ASSERT_EQ(failures[i], "") << (older ? "older" : "new") << " database, round " << round << ", opener " << i;
      if (older) {
        EXPECT_EQ(opened[0]->conn.execAndGet("SELECT COUNT(*) FROM cached_messages_fts WHERE cached_messages_fts MATCH 'car'").getInt(), 2);
        EXPECT_EQ(opened[0]->conn.execAndGet("SELECT COUNT(*) FROM cached_session_pairs").getInt(), 1);
      }
    }
  }
}

TEST_F(CacheDbTest, DeletingATagCascadesToItsRowsOnly) {
  auto db = CacheDb::open(file_);
  db->conn.exec(
      "INSERT INTO tags VALUES ('t1', 'uno', 'red', 'star', 'x'), ('t2', 'dos', 'blue', 'dot', 'y');"
      "INSERT INTO session_tags VALUES ('s1', 't1'), ('s1', 't2'), ('s2', 't1');"
      "INSERT INTO file_tags VALUES ('/a', 't1'), ('/b', 't2');");
  db->conn.exec("DELETE FROM tags WHERE id = 't1'");
  EXPECT_EQ(db->conn.execAndGet("SELECT COUNT(*) FROM session_tags").getInt(), 1);
  EXPECT_EQ(db->conn.execAndGet("SELECT tag_id FROM session_tags").getString(), "t2");
  EXPECT_EQ(db->conn.execAndGet("SELECT file_path FROM file_tags").getString(), "/b");
  // A tag row must exist for a link; a session row need not.
  EXPECT_THROW(db->conn.exec("INSERT INTO session_tags VALUES ('s3', 'missing')"), SQLite::Exception);
  db->conn.exec("INSERT INTO cached_messages VALUES ('never-listed', 0, 'm', 'user', 'hola', NULL, NULL)");
  db->conn.exec("INSERT INTO archived_sessions VALUES ('never-listed', 5)");
  db->conn.exec("INSERT INTO pinned_sessions VALUES ('never-listed', 6)");
}

TEST_F(CacheDbTest, FailuresNameTheirStep) {
  // The folder cannot be created below a regular file.
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "plain") << "x"; }
  try {
    CacheDb::open(dir_ / "plain" / "sub" / kCacheDbFileName);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
  }
  // A file that is not a database fails at the schema batch.
  const fs::path junk = dir_ / "junk.sqlite3";
  { std::ofstream(junk) << std::string(4096, 'j'); }
  try {
    CacheDb::open(junk);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
    EXPECT_EQ(e.message().rfind("internal error: sqlite schema: ", 0), 0u) << e.message();
  }
  // A folder in place of the file cannot be opened.
  fs::create_directories(dir_ / "adir");
  try {
    CacheDb::open(dir_ / "adir");
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
    EXPECT_TRUE(e.message().rfind("internal error: sqlite open: ", 0) == 0 ||
                e.message().rfind("internal error: sqlite schema: ", 0) == 0)
        << e.message();
  }
}

// Another process writing the same cache at the same time: a mark toggled here must never
// be lost to "database is locked" (a transaction that read first cannot take the write
// lock a later writer holds; one that takes it first waits for it instead).
TEST(CacheDbWriters, TogglesBesideASecondWriterLoseNone) {
  test::TestApp app;
  Dispatcher dispatcher(app.state);
  register_tags_commands(dispatcher);
  const fs::path file = app.services->data_dir / kCacheDbFileName;
  ASSERT_TRUE(fs::exists(file));

  std::atomic<bool> done{false};
  std::atomic<int> other_writes{0};
  // Its own connection, as another process has, opened before the toggles start: opening
  // installs the schema, a write that a writer toggling with no pause could keep waiting.
  auto second = CacheDb::open(file);
  std::thread other([&] {
    for (int i = 0; !done; ++i) {
      try {
        SQLite::Transaction tx(second->conn, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement put(second->conn, "INSERT OR REPLACE INTO archived_sessions VALUES (?1, ?2)");
        put.bind(1, "otro-" + std::to_string(i % 50));
        put.bind(2, i);
        put.exec();
        tx.commit();
        ++other_writes;
        // Another program's writes come and go; one that never let go would starve any
        // waiter, whatever it does.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      } catch (const SQLite::Exception&) {
        // The other writer may wait too long now and then; only this side's losses count.
      }
    }
  });

  constexpr int kToggles = 6000;
  int lost = 0;
  std::string first_failure;
  for (int i = 0; i < kToggles; ++i) {
    auto reply = dispatcher.call("toggle_pinned_session", {{"sessionId", "s1"}});
    if (!reply.ok || reply.value != Json(i % 2 == 0)) {
      if (first_failure.empty()) first_failure = reply.value.dump();
      ++lost;
      break;  // the mark no longer alternates: every later answer would be off by one
    }
  }
  done = true;
  other.join();
  EXPECT_EQ(lost, 0) << first_failure;
  EXPECT_GT(other_writes.load(), 0) << "the second writer wrote meanwhile";
  std::lock_guard l(app.state.db->mu);
  EXPECT_EQ(app.state.db->conn.execAndGet("SELECT COUNT(*) FROM pinned_sessions").getInt(), 0);
}

TEST(UnixMillis, CutsSubMillisecondsAndClampsBeforeTheEpoch) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::duration offset;
    std::int64_t expected;
  };
  const Case cases[] = {
      {duration_cast<system_clock::duration>(microseconds(500)), 0},
      {duration_cast<system_clock::duration>(microseconds(1234900)), 1234},
      {duration_cast<system_clock::duration>(hours(-24 * 30)), 0},
      {duration_cast<system_clock::duration>(microseconds(-1)), 0},
      {duration_cast<system_clock::duration>(seconds(1700000000)), 1700000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_millis_at(epoch + c.offset), c.expected);
  const auto now = unix_millis_now();
  EXPECT_GT(now, 1700000000000);
}

}  // namespace
}  // namespace kav
