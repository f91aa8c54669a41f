// Filters are built from the folded text the trigram index is built from, so a character
// matches here exactly when the search's own folding makes it match.
#include "core/db_pair_filter.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <cstring>

#include "base/fold.hpp"
#include "core/command_error.hpp"

namespace kav {

namespace {

// Position of a byte of folded UTF-8 in the filter's alphabet; -1 for everything else,
// including every byte of a multi-byte character.
const std::array<int, 256>& alphabet() {
  // Built once, on the first call. Capitals stay at -1 too, so text must be folded before it is
  // looked up here.
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = c - 'a';
    // Digits follow the letters: 'a' is 0, 'z' is 25, '0' is 26 and '9' is 35.
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 26 + c - '0';
    return t;
  }();
  return table;
}

// Bit 37, for example, is mask 0x20 of byte 4. Bits are only ever added, so several texts can be
// gathered into one filter.
void set_bit(unsigned char* bits, std::size_t bit) { bits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8)); }

// Sets one bit per character and one per adjacent pair. "ab1" has positions 0, 1 and 27, so it
// sets bits 0, 1 and 27, then 37 for "ab" (36 + 0 * 36 + 1) and 99 for "b1" (36 + 1 * 36 + 27).
void add_folded(unsigned char* bits, std::string_view folded) {
  const auto& position = alphabet();
  int previous = -1;
  for (unsigned char byte : folded) {
    const int current = position[byte];
    if (current >= 0) {
      set_bit(bits, static_cast<std::size_t>(current));
      if (previous >= 0) set_bit(bits, 36 + static_cast<std::size_t>(previous) * 36 + static_cast<std::size_t>(current));
    }
    // Taking over -1 as well is what breaks a pair: "a b" sets the bits of both letters but not
    // that of "ab".
    previous = current;
  }
}

void add_text(unsigned char* bits, sqlite3_value* value, std::string& buffer) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return;
  // The text is asked for before its length, since the call may convert the value to UTF-8 and so
  // change the byte count.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int bytes = sqlite3_value_bytes(value);
  add_folded(bits, fold_utf8(std::string_view(text ? text : "", static_cast<std::size_t>(bytes)), buffer));
}

// A null argument gives a filter of full size with no bit set, which sql_pairs_or still accepts as
// a filter.
void sql_pairs(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::array<unsigned char, kPairFilterBytes> bits{};
  std::string buffer;
  add_text(bits.data(), argv[0], buffer);
  // SQLite has to take its own copy, because the array ends with this call.
  sqlite3_result_blob(ctx, bits.data(), static_cast<int>(bits.size()), SQLITE_TRANSIENT);
}

// The union of two filters. A value that is not a filter (null, or a blob of another
// size) makes the union hold everything, so that nothing is ever narrowed away by it.
void sql_pairs_or(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::array<unsigned char, kPairFilterBytes> bits{};
  for (int i = 0; i < argc; ++i) {
    const bool filter = sqlite3_value_type(argv[i]) == SQLITE_BLOB &&
                        sqlite3_value_bytes(argv[i]) == static_cast<int>(kPairFilterBytes);
    if (!filter) {
      // With every bit set the remaining arguments can add nothing, so the loop stops.
      bits.fill(0xFF);
      break;
    }
    const auto* other = static_cast<const unsigned char*>(sqlite3_value_blob(argv[i]));
    for (std::size_t b = 0; b < bits.size(); ++b) bits[b] |= other[b];
  }
  sqlite3_result_blob(ctx, bits.data(), static_cast<int>(bits.size()), SQLITE_TRANSIENT);
}

// Lives in memory that SQLite hands out zeroed and frees itself. No constructor or destructor runs
// on it, so it must stay a plain type for which all zeros means an empty filter.
struct Aggregate {
  std::array<unsigned char, kPairFilterBytes> bits;
};

void sql_pairs_all_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The first row of a group allocates the state; later rows of that group get the same block
  // back.
  auto* state = static_cast<Aggregate*>(sqlite3_aggregate_context(ctx, sizeof(Aggregate)));
  if (!state) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // Kept between rows so that filling a large cache can reuse its capacity.
  thread_local std::string buffer;
  add_text(state->bits.data(), argv[0], buffer);
}

void sql_pairs_all_final(sqlite3_context* ctx) {
  // Size 0 allocates nothing: the result is null when no row reached the step function, and the
  // empty filter is returned then.
  auto* state = static_cast<Aggregate*>(sqlite3_aggregate_context(ctx, 0));
  std::array<unsigned char, kPairFilterBytes> none{};
  const unsigned char* bits = state ? state->bits.data() : none.data();
  sqlite3_result_blob(ctx, bits, static_cast<int>(kPairFilterBytes), SQLITE_TRANSIENT);
}

// The session's row goes only when none of its user or assistant messages is left: a
// session whose messages are all replaced starts again from its new messages' bits.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS cached_session_pairs ("
    " session_id TEXT PRIMARY KEY, pairs BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TRIGGER IF NOT EXISTS cached_session_pairs_insert AFTER INSERT ON cached_messages"
    " WHEN new.role IN ('user', 'assistant') BEGIN"
    " INSERT INTO cached_session_pairs (session_id, pairs) VALUES (new.session_id, kav_pairs(new.content))"
    " ON CONFLICT (session_id) DO UPDATE SET pairs = kav_pairs_or(pairs, excluded.pairs);"
    " END",
    "CREATE TRIGGER IF NOT EXISTS cached_session_pairs_delete AFTER DELETE ON cached_messages"
    " WHEN old.role IN ('user', 'assistant') BEGIN"
    " DELETE FROM cached_session_pairs WHERE session_id = old.session_id AND NOT EXISTS ("
    "  SELECT 1 FROM cached_messages WHERE session_id = old.session_id AND role IN ('user', 'assistant'));"
    " END",
    "CREATE TRIGGER IF NOT EXISTS cached_session_pairs_update AFTER UPDATE OF session_id, role, content"
    " ON cached_messages BEGIN"
    " INSERT INTO cached_session_pairs (session_id, pairs)"
    " SELECT new.session_id, kav_pairs(new.content) WHERE new.role IN ('user', 'assistant')"
    " ON CONFLICT (session_id) DO UPDATE SET pairs = kav_pairs_or(pairs, excluded.pairs);"
    " DELETE FROM cached_session_pairs WHERE session_id = old.session_id AND NOT EXISTS ("
    "  SELECT 1 FROM cached_messages WHERE session_id = old.session_id AND role IN ('user', 'assistant'));"
    " END",
};

}  // namespace

std::string pair_filter_of_folded(std::string_view folded) {
  std::string bits(kPairFilterBytes, '\0');
  add_folded(reinterpret_cast<unsigned char*>(bits.data()), folded);
  return bits;
}

// An empty term passes, and its filter, having no bits, is held by every session.
bool pair_filter_covers(std::string_view folded_term) {
  const auto& position = alphabet();
  for (unsigned char byte : folded_term) {
    if (position[byte] < 0) return false;
  }
  return true;
}

// True only makes a session a candidate when the term is longer than two characters: "ab bc" holds
// every bit of "abc" without containing it.
bool pair_filter_holds(std::string_view have, std::string_view needed) {
  if (have.size() != kPairFilterBytes) return true;
  for (std::size_t i = 0; i < needed.size() && i < have.size(); ++i) {
    const auto n = static_cast<unsigned char>(needed[i]);
    if ((static_cast<unsigned char>(have[i]) & n) != n) return false;
  }
  return true;
}

// Can be repeated freely, as each statement skips what exists. clear_message_cache relies on that
// to bring back the delete trigger it dropped.
void create_pair_filter_schema(SQLite::Database& conn) {
  for (const char* statement : kSchema) conn.exec(statement);
}

// Begins its own transaction, so it must not be called inside another. The functions belong to the
// connection, not the database file, so each connection that writes cached_messages needs them for
// the triggers to work.
void install_pair_filter(SQLite::Database& conn) {
  sqlite3* handle = conn.getHandle();
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(handle, "kav_pairs", 1, flags, nullptr, sql_pairs, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(handle, "kav_pairs_or", 2, flags, nullptr, sql_pairs_or, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(handle, "kav_pairs_all", 1, flags, nullptr, nullptr, sql_pairs_all_step,
                                 sql_pairs_all_final, nullptr) != SQLITE_OK) {
    throw CommandError::internal(std::string("sqlite function: ") + sqlite3_errmsg(handle));
  }
  try {
    // Read under the write lock, as the message index is: another process may be filling it.
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    // Must be read before the schema is created, after which the table is there in either case.
    const bool existed =
        conn.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'cached_session_pairs'").getInt() > 0;
    create_pair_filter_schema(conn);
    // Only a new table is filled from the existing messages; from then on the triggers maintain
    // it. A second fill would fail on the session_id primary key.
    if (!existed) {
      conn.exec("INSERT INTO cached_session_pairs (session_id, pairs) SELECT session_id, kav_pairs_all(content)"
                " FROM cached_messages WHERE role IN ('user', 'assistant') GROUP BY session_id");
    }
    // A failure before this point rolls back the table together with its rows, so the next open
    // finds it missing and fills it again.
    tx.commit();
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite index: ") + e.what());
  }
}

}  // namespace kav
