// Tag store, tag assignments, archive and pin marks, and the import of the page's
// older local-storage data. Synchronous commands: each takes the cache mutex once and
// runs all of its writes in one transaction, so a failing statement (an unknown tag id
// tripping the foreign key, say) leaves the store exactly as it was.
#include "commands/tags.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <unordered_map>

#include <fmt/format.h>

#include "app/state_setup.hpp"
#include "core/db.hpp"
#include "base/utf8.hpp"
#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"

namespace kav {

// Written by read_tags_state when the tags table is empty. All eight share one creation time, so
// the read's second sort key, the id, decides their order: tag-estudio comes back first and
// tag-trabajo last, whatever the order here.
const std::array<Tag, 8> kDefaultTags = {{
    {"tag-trabajo", "Trabajo", "#3b82f6", "\xF0\x9F\x92\xBC", kDefaultTagCreatedAt},     // U+1F4BC
    {"tag-importante", "Importante", "#f43f5e", "\xF0\x9F\x94\xA5", kDefaultTagCreatedAt},  // U+1F525
    {"tag-marketing", "Marketing", "#f59e0b", "\xF0\x9F\x93\xA2", kDefaultTagCreatedAt},  // U+1F4E2
    {"tag-soporte", "Soporte", "#10b981", "\xF0\x9F\x8E\xA7", kDefaultTagCreatedAt},      // U+1F3A7
    {"tag-facturas", "Facturas", "#8b5cf6", "\xF0\x9F\xA7\xBE", kDefaultTagCreatedAt},    // U+1F9FE
    {"tag-estudio", "Estudio", "#6366f1", "\xF0\x9F\x93\x9A", kDefaultTagCreatedAt},      // U+1F4DA
    {"tag-ideas", "Ideas", "#06b6d4", "\xF0\x9F\x92\xA1", kDefaultTagCreatedAt},          // U+1F4A1
    {"tag-proyectos", "Proyectos", "#ec4899", "\xF0\x9F\x9A\x80", kDefaultTagCreatedAt},  // U+1F680
}};

// The member names are the ones read_tag requires, so a tag sent out in this form can be read back
// by the import.
Json tag_to_json(const Tag& tag) {
  Json j = Json::object();
  j["id"] = tag.id;
  j["name"] = tag.name;
  j["color"] = tag.color;
  j["icon"] = tag.icon;
  j["created_at"] = tag.created_at;
  return j;
}

// ---- argument readers -------------------------------------------------------------

namespace {

// Only an absent member throws here; one that is present but null is returned and left to the
// caller's reader to judge. The reference points into obj and must not outlive it.
const Json& required_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw ArgError(fmt::format("missing field `{}`", key));
  return *it;
}

std::string read_text(const Json& v) { return ArgReader<std::string>::read(v); }

// Turns {"s1": ["a", "b"]} into one pair, "s1" with the list a, b. The tag ids are not looked up
// here; import_assignments does that once the database is open.
TagAssignments read_assignments(const Json& v) {
  if (!v.is_object()) throw ArgError(fmt::format("invalid type: {}, expected a map", describe_json_value(v)));
  TagAssignments out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    out.emplace_back(it.key(), ArgReader<std::vector<std::string>>::read(it.value()));
  }
  return out;
}

Tag read_tag(const Json& v) {
  if (!v.is_object()) throw ArgError(fmt::format("invalid type: {}, expected struct Tag", describe_json_value(v)));
  Tag t;
  t.id = read_text(required_member(v, "id"));
  t.name = read_text(required_member(v, "name"));
  t.color = read_text(required_member(v, "color"));
  t.icon = read_text(required_member(v, "icon"));
  t.created_at = read_text(required_member(v, "created_at"));
  return t;
}

}  // namespace

// Lets inv.arg<MigrateTagsInput> parse the import's argument. The specialisation has to stand
// before the first such use, or the general template would be chosen for the type.
template <>
struct ArgReader<MigrateTagsInput> {
  // All five members must be present, even when they are empty. The whole input is parsed before
  // the import opens its transaction, so a malformed entry deep in a list is refused with nothing
  // written.
  static MigrateTagsInput read(const Json& v) {
    if (!v.is_object())
      throw ArgError(fmt::format("invalid type: {}, expected struct MigrateTagsInput", describe_json_value(v)));
    MigrateTagsInput in;
    const Json& tags = required_member(v, "tags");
    if (!tags.is_array())
      throw ArgError(fmt::format("invalid type: {}, expected a sequence", describe_json_value(tags)));
    for (const auto& t : tags) in.tags.push_back(read_tag(t));
    in.session_tags = read_assignments(required_member(v, "session_tags"));
    in.file_tags = read_assignments(required_member(v, "file_tags"));
    in.archived_session_ids = ArgReader<std::vector<std::string>>::read(required_member(v, "archived_session_ids"));
    in.pinned_session_ids = ArgReader<std::vector<std::string>>::read(required_member(v, "pinned_session_ids"));
    return in;
  }
};

namespace {

// Assigning by key means a second pair for the same owner would replace the first. The lists given
// here come from read_assignment_rows, which gathers an owner's tags into a single pair.
Json assignments_to_json(const TagAssignments& assignments) {
  Json j = Json::object();
  for (const auto& [key, ids] : assignments) j[key] = ids;
  return j;
}

// Every database failure of these commands reaches the page as "internal error: sqlite: …".
[[noreturn]] void throw_sqlite(const std::exception& e, sqlite3* handle) {
  throw CommandError::internal("sqlite: " + sqlite_failure_text(e, handle));
}

// Turns SQLite exceptions into command errors and lets a CommandError through untouched. The calls
// nest: read_tags_state wraps itself and also runs inside in_transaction, so an inner failure is
// translated once and passes the outer wrapper without a second "sqlite: " prefix.
template <typename Fn>
auto run_sqlite(sqlite3* handle, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const CommandError&) {
    throw;
  } catch (const SQLite::Exception& e) {
    throw_sqlite(e, handle);
  }
}

// Read leaves out just the ensure_kept step. The transaction is the same for both, and a Read body
// may still write, as the seeding of the default tags does.
enum class Access { Read, Write };

// A change written to a cache that stands in memory for a file with no room would look
// kept and be gone at the next start: the file is tried again, and while it has no room
// the change is refused in the words of a full disk.
void ensure_kept(CacheDb& db) {
  // An empty value means the cache stands in for no file, so there is nothing to reopen. This is
  // the usual way out before a write.
  if (db.stands_in_for().empty()) return;
  try {
    db.reopen_file();
  } catch (const CommandError& e) {
    if (is_disk_full_text(e.message())) throw CommandError::internal("sqlite: database or disk is full");
    throw CommandError::internal("sqlite: " + e.detail());
  }
}

// The body under one hold of the mutex, inside one transaction that commits only when
// the body returns. A throw rolls everything back.
template <typename Fn>
auto in_transaction(CacheDb& db, Fn&& fn, Access access = Access::Write) -> decltype(fn(db.conn)) {
  // The guard is declared before the transaction and so outlives it: a rollback on a throw also
  // happens under the mutex. A body must not call in_transaction again, since SQLite refuses a
  // BEGIN inside an open transaction.
  std::lock_guard lock(db.mu);
  // Comes before the handle is taken and the transaction begins, because it may reopen the file
  // behind db; both then belong to the connection in use after that. A throw here leaves no
  // transaction to undo.
  if (access == Access::Write) ensure_kept(db);
  return run_sqlite(db.conn.getHandle(), [&]() -> decltype(fn(db.conn)) {
    // IMMEDIATE takes SQLite's write lock at the start. The toggles read first and write
    // afterwards; with the lock already held, another connection cannot change the row between the
    // two steps.
    SQLite::Transaction tx(db.conn, SQLite::TransactionBehavior::IMMEDIATE);
    // A void result cannot be kept in a variable, hence the two branches. In both the commit comes
    // before the return, so a commit that fails throws and the caller gets no result for work that
    // was not kept.
    if constexpr (std::is_void_v<decltype(fn(db.conn))>) {
      fn(db.conn);
      tx.commit();
    } else {
      auto result = fn(db.conn);
      tx.commit();
      return result;
    }
  });
}

// Every command here reaches the database through this check. The handlers call it after reading
// and checking their arguments, so a bad argument is reported even when the cache is not open.
CacheDb& cache_of(Invocation& inv) {
  if (!inv.state.db) throw CommandError::internal("sqlite: the local cache is not open");
  return *inv.state.db;
}

// The time stored with archive and pin marks, in milliseconds since 1970. A clock set before that
// year gives 0 and not a negative number.
std::int64_t millis_now(Invocation& inv) {
  auto since = inv.state.services->clock->now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::string new_tag_id() { return "tag-" + new_uuid(); }

// Serves statements with one placeholder (the marks) and with two (a tag on an owner); b stays
// null for the first sort. A statement with ?2 needs b, as an unbound parameter counts as NULL and
// would match no row.
bool row_exists(SQLite::Database& conn, const char* sql, const std::string& a, const std::string* b = nullptr) {
  // A failing presence query counts as "absent": the insert that follows then reports
  // the real problem.
  try {
    SQLite::Statement q(conn, sql);
    q.bind(1, a);
    if (b != nullptr) q.bind(2, *b);
    return q.executeStep();
  } catch (const SQLite::Exception&) {
    return false;
  }
}

// For single statements: the text is prepared anew on each call and the values are bound, not
// pasted into the SQL. The loops further down prepare one statement and reuse it.
void exec_bound(SQLite::Database& conn, const char* sql, const std::string& a) {
  SQLite::Statement s(conn, sql);
  s.bind(1, a);
  s.exec();
}

// The arguments follow the numbers of the placeholders and not the order of importance: "SET name
// = ?1 WHERE id = ?2" takes the new value first and the id second. Both are strings, so a swap
// would compile.
void exec_bound(SQLite::Database& conn, const char* sql, const std::string& a, const std::string& b) {
  SQLite::Statement s(conn, sql);
  s.bind(1, a);
  s.bind(2, b);
  s.exec();
}

void exec_bound(SQLite::Database& conn, const char* sql, const std::string& a, std::int64_t b) {
  SQLite::Statement s(conn, sql);
  s.bind(1, a);
  s.bind(2, b);
  s.exec();
}

// ---- argument rules ---------------------------------------------------------------

// Ids the program makes are "tag-" and a UUID; those the page kept from older versions are
// as short. Anything far longer is no id.
constexpr std::size_t kMaxIdBytes = 512;

// An id argument, refused with a clear text when it cannot be one.
const std::string& checked_id(const Invocation& inv, const char* key, const std::string& id) {
  // The limit counts bytes and includes its end: 512 passes and 513 is refused. An empty id passes
  // too. The id comes back by reference, so the caller's string has to outlive the use of the
  // result.
  if (id.size() > kMaxIdBytes)
    throw InvalidArgs(inv.command, key, fmt::format("the id is too long ({} bytes; at most {})", id.size(), kMaxIdBytes));
  return id;
}

constexpr std::size_t kMaxPathBytes = 4096;

// Takes the path by value and hands it back, so it can wrap the trimming call directly. The length
// is measured after trimming and in bytes, so an "é" in UTF-8 counts as two or more.
std::string checked_path(const Invocation& inv, std::string path) {
  if (path.size() > kMaxPathBytes)
    throw InvalidArgs(inv.command, "filePath", fmt::format("the path is too long ({} bytes; at most {})", path.size(), kMaxPathBytes));
  return path;
}


// A NUL inside a name, a colour or an icon would cut the text short for any C reader of the
// cache; nothing else about them is checked (the page chooses them).
const std::string& without_nul(const Invocation& inv, const char* key, const std::string& value) {
  if (value.find('\0') != std::string::npos) throw InvalidArgs(inv.command, key, "the text holds a NUL character");
  return value;
}

// ---- tag store ------------------------------------------------------------------

Json get_tags_state(Invocation& inv) {
  // A cache standing in memory can still be read, so the page gets its tags while the file has no
  // room. The first read of an empty tags table also writes the default tags, inside this same
  // transaction.
  TagsState state =
      in_transaction(cache_of(inv), [](SQLite::Database& conn) { return read_tags_state(conn); }, Access::Read);
  return serialize_tags_state(state);
}

Json create_tag(Invocation& inv) {
  auto name = inv.arg<std::string>("name");
  auto color = inv.arg<std::string>("color");
  auto icon = inv.arg<std::optional<std::string>>("icon");
  // The NUL check sees the name as it was given and the trimming follows. A name made of spaces
  // alone is stored as empty text.
  name = trim_unicode_whitespace(without_nul(inv, "name", name));
  without_nul(inv, "color", color);
  if (icon) without_nul(inv, "icon", *icon);
  // The tag is complete before the transaction starts, so the JSON returned holds the very values
  // that were inserted and the row need not be read back.
  Tag tag{new_tag_id(), name, color, icon.value_or(kDefaultTagIcon), rfc3339_utc(inv.state.services->clock->now())};
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    SQLite::Statement s(conn, "INSERT INTO tags (id, name, color, icon, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, tag.id);
    s.bind(2, tag.name);
    s.bind(3, tag.color);
    s.bind(4, tag.icon);
    s.bind(5, tag.created_at);
    s.exec();
  });
  return tag_to_json(tag);
}

Json update_tag(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto name = inv.arg<std::optional<std::string>>("name");
  auto color = inv.arg<std::optional<std::string>>("color");
  auto icon = inv.arg<std::optional<std::string>>("icon");
  checked_id(inv, "id", id);
  if (name) without_nul(inv, "name", *name);  // stored as given, surrounding spaces included
  if (color) without_nul(inv, "color", *color);
  if (icon) without_nul(inv, "icon", *icon);
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    // One statement for each field that was given; a field left out keeps its stored value. The
    // shared transaction makes the change whole: if the colour fails, the new name is undone as
    // well. An id that matches no tag changes no row and still returns null.
    if (name) exec_bound(conn, "UPDATE tags SET name = ?1 WHERE id = ?2", *name, id);
    if (color) exec_bound(conn, "UPDATE tags SET color = ?1 WHERE id = ?2", *color, id);
    if (icon) exec_bound(conn, "UPDATE tags SET icon = ?1 WHERE id = ?2", *icon, id);
  });
  return nullptr;
}

Json delete_tag(Invocation& inv) {
  // An unknown id deletes nothing and is no error, so repeating the call is harmless.
  auto id = inv.arg<std::string>("id");
  checked_id(inv, "id", id);
  // The foreign keys take the tag's assignments with it.
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) { exec_bound(conn, "DELETE FROM tags WHERE id = ?1", id); });
  return nullptr;
}

// ---- assignments ----------------------------------------------------------------

struct AssignmentTable {
  // In both tables ?1 is the owner, a session id or a file path, and ?2, where a statement has it,
  // is the tag id. set_tags and toggle_tag bind by these positions, so a new table has to keep
  // them.
  const char* clear;
  // OR IGNORE passes over a pair that a uniqueness rule would refuse. SQLite does not extend it to
  // foreign keys, so an unknown tag id still fails and rolls the replacement back.
  const char* insert_or_ignore;
  const char* exists;
  const char* remove_one;
  // The plain form is for the toggle, which has just looked for the pair. If that lookup failed
  // and was counted as absent, this insert is what brings the error out.
  const char* insert;
};

constexpr AssignmentTable kSessionTags{
    "DELETE FROM session_tags WHERE session_id = ?1",
    "INSERT OR IGNORE INTO session_tags (session_id, tag_id) VALUES (?1, ?2)",
    "SELECT 1 FROM session_tags WHERE session_id = ?1 AND tag_id = ?2",
    "DELETE FROM session_tags WHERE session_id = ?1 AND tag_id = ?2",
    "INSERT INTO session_tags (session_id, tag_id) VALUES (?1, ?2)",
};

constexpr AssignmentTable kFileTags{
    "DELETE FROM file_tags WHERE file_path = ?1",
    "INSERT OR IGNORE INTO file_tags (file_path, tag_id) VALUES (?1, ?2)",
    "SELECT 1 FROM file_tags WHERE file_path = ?1 AND tag_id = ?2",
    "DELETE FROM file_tags WHERE file_path = ?1 AND tag_id = ?2",
    "INSERT INTO file_tags (file_path, tag_id) VALUES (?1, ?2)",
};

void set_tags(Invocation& inv, const AssignmentTable& table, const std::string& owner, const std::vector<std::string>& tag_ids) {
  // Replacing is delete-then-insert; inside one transaction an unknown tag id (the foreign
  // key's failure) undoes the delete too, so the old assignment survives a failed replacement.
  for (const auto& tag_id : tag_ids) checked_id(inv, "tagIds", tag_id);
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    // With an empty list the loop below does nothing, so the owner ends up with no tags, the same
    // result as the remove command.
    exec_bound(conn, table.clear, owner);
    SQLite::Statement insert(conn, table.insert_or_ignore);
    for (const auto& tag_id : tag_ids) {
      insert.bind(1, owner);
      insert.bind(2, tag_id);
      insert.exec();
      // SQLite refuses new bindings on a statement that has run until it is reset, so without this
      // the second tag of a list would fail.
      insert.reset();
      insert.clearBindings();
    }
  });
}

// The lookup and the write share one transaction, so two quick toggles cannot both find the pair
// absent. Calling it twice restores the first state; the caller is not told which state it
// reached.
void toggle_tag(Invocation& inv, const AssignmentTable& table, const std::string& owner, const std::string& tag_id) {
  checked_id(inv, "tagId", tag_id);
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    if (row_exists(conn, table.exists, owner, &tag_id)) {
      exec_bound(conn, table.remove_one, owner, tag_id);
    } else {
      exec_bound(conn, table.insert, owner, tag_id);
    }
  });
}

Json set_session_tags(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto tag_ids = inv.arg<std::vector<std::string>>("tagIds");
  set_tags(inv, kSessionTags, checked_id(inv, "sessionId", session_id), tag_ids);
  return nullptr;
}

Json toggle_session_tag(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto tag_id = inv.arg<std::string>("tagId");
  toggle_tag(inv, kSessionTags, checked_id(inv, "sessionId", session_id), tag_id);
  return nullptr;
}

Json remove_session_tags(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  checked_id(inv, "sessionId", session_id);
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) { exec_bound(conn, kSessionTags.clear, session_id); });
  return nullptr;
}

Json set_file_tags(Invocation& inv) {
  // All three file commands trim in this way before using the path as a key, so " a.txt " and
  // "a.txt" name the same row. A change to one of them would leave tags that the others cannot
  // find.
  auto path = checked_path(inv, trim_unicode_whitespace(inv.arg<std::string>("filePath")));
  auto tag_ids = inv.arg<std::vector<std::string>>("tagIds");
  // A blank path is answered with null and no write. The test stands after tagIds is read, so that
  // argument has to be readable even then.
  if (path.empty()) return nullptr;
  set_tags(inv, kFileTags, path, tag_ids);
  return nullptr;
}

Json toggle_file_tag(Invocation& inv) {
  auto path = checked_path(inv, trim_unicode_whitespace(inv.arg<std::string>("filePath")));
  auto tag_id = inv.arg<std::string>("tagId");
  if (path.empty()) return nullptr;
  toggle_tag(inv, kFileTags, path, tag_id);
  return nullptr;
}

Json remove_file_tags(Invocation& inv) {
  auto path = checked_path(inv, trim_unicode_whitespace(inv.arg<std::string>("filePath")));
  if (path.empty()) return nullptr;
  in_transaction(cache_of(inv), [&](SQLite::Database& conn) { exec_bound(conn, kFileTags.clear, path); });
  return nullptr;
}

// ---- marks ------------------------------------------------------------------------

struct MarkTable {
  // The lookup and the delete take the session id alone; the insert also takes a time as ?2. That
  // time sets the order read_tags_state returns: archived sessions oldest first, pinned ones
  // newest first.
  const char* exists;
  const char* remove;
  const char* insert;
};

constexpr MarkTable kArchived{
    "SELECT 1 FROM archived_sessions WHERE session_id = ?1",
    "DELETE FROM archived_sessions WHERE session_id = ?1",
    "INSERT INTO archived_sessions (session_id, archived_at) VALUES (?1, ?2)",
};

constexpr MarkTable kPinned{
    "SELECT 1 FROM pinned_sessions WHERE session_id = ?1",
    "DELETE FROM pinned_sessions WHERE session_id = ?1",
    "INSERT INTO pinned_sessions (session_id, pinned_at) VALUES (?1, ?2)",
};

// Returns the state after the change: true when the session is now marked, false when the mark was
// taken off. Marking again stores a new time, so a session unpinned and pinned once more moves to
// the head of the pinned list.
bool toggle_mark(Invocation& inv, const MarkTable& table) {
  auto session_id = inv.arg<std::string>("sessionId");
  checked_id(inv, "sessionId", session_id);
  return in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    if (row_exists(conn, table.exists, session_id)) {
      exec_bound(conn, table.remove, session_id);
      return false;
    }
    exec_bound(conn, table.insert, session_id, millis_now(inv));
    return true;
  });
}

Json toggle_archived_session(Invocation& inv) { return toggle_mark(inv, kArchived); }
Json toggle_pinned_session(Invocation& inv) { return toggle_mark(inv, kPinned); }

// ---- migration ----------------------------------------------------------------------

bool tag_exists(SQLite::Database& conn, const std::string& id) {
  SQLite::Statement q(conn, "SELECT 1 FROM tags WHERE id = ?1");
  q.bind(1, id);
  return q.executeStep();
}

// insert_sql must take the owner as ?1 and the tag id as ?2. The lookup runs on the same
// connection and sees the tags upserted earlier in the transaction. The last argument is used in
// the warning text alone.
void import_assignments(SQLite::Database& conn, const char* insert_sql, const TagAssignments& assignments,
                        const char* what) {
  SQLite::Statement insert(conn, insert_sql);
  for (const auto& [owner, tag_ids] : assignments) {
    for (const auto& tag_id : tag_ids) {
      // Local storage could keep an assignment to a tag deleted long ago. Such a
      // dangling id means nothing; letting its foreign-key failure abort the import
      // would keep the user's other tags and marks out of the store for good.
      if (!tag_exists(conn, tag_id)) {
        logger("ostrel_desktop_lib::commands::tags")
            ->warn("migración de etiquetas: se omite {} {} con la etiqueta desconocida {}", what, owner, tag_id);
        continue;
      }
      insert.bind(1, owner);
      insert.bind(2, tag_id);
      insert.exec();
      insert.reset();
      insert.clearBindings();
    }
  }
}

// Merges into the store and deletes nothing. Ids are not held to the length limit of the other
// commands. Everything from the first upsert to the final read is one transaction, so a failure at
// any step leaves no partial import.
Json migrate_tags_from_local_storage(Invocation& inv) {
  auto data = inv.arg<MigrateTagsInput>("data");
  const std::int64_t now = millis_now(inv);
  TagsState state = in_transaction(cache_of(inv), [&](SQLite::Database& conn) {
    // A tag whose id is already stored takes the imported name, colour and icon but keeps its own
    // created_at, and with it its place in the list.
    SQLite::Statement upsert(conn,
                             "INSERT INTO tags (id, name, color, icon, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                             "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, "
                             "icon = excluded.icon");
    for (const auto& tag : data.tags) {
      upsert.bind(1, tag.id);
      upsert.bind(2, tag.name);
      upsert.bind(3, tag.color);
      upsert.bind(4, tag.icon);
      upsert.bind(5, tag.created_at);
      upsert.exec();
      upsert.reset();
      upsert.clearBindings();
    }
    // Must follow the tag upserts: import_assignments skips ids it cannot find, so in the other
    // order the assignments of newly imported tags would be lost.
    import_assignments(conn, "INSERT OR IGNORE INTO session_tags (session_id, tag_id) VALUES (?1, ?2)",
                       data.session_tags, "la sesión");
    import_assignments(conn, "INSERT OR IGNORE INTO file_tags (file_path, tag_id) VALUES (?1, ?2)", data.file_tags,
                       "el archivo");
    {
      SQLite::Statement archive(conn,
                                "INSERT OR IGNORE INTO archived_sessions (session_id, archived_at) VALUES (?1, ?2)");
      for (const auto& id : data.archived_session_ids) {
        archive.bind(1, id);
        // All imported archive marks carry the one time read at the start. A session that OR
        // IGNORE passes over keeps its earlier time.
        archive.bind(2, now);
        archive.exec();
        archive.reset();
      }
    }
    {
      // Walked from the last id so that the first id gets the newest time and the
      // pinned list reads back in the page's order.
      SQLite::Statement pin(conn, "INSERT OR IGNORE INTO pinned_sessions (session_id, pinned_at) VALUES (?1, ?2)");
      std::int64_t k = 0;
      // With a, b, c and a time of 1000, c is stored with 1000, b with 1001 and a with 1002. Read
      // back by descending time they are a, b, c again.
      for (auto it = data.pinned_session_ids.rbegin(); it != data.pinned_session_ids.rend(); ++it, ++k) {
        pin.bind(1, *it);
        pin.bind(2, now + k);
        pin.exec();
        pin.reset();
      }
    }
    // Read before the commit, so the state sent back includes the imported rows, and a failing
    // read undoes the import.
    return read_tags_state(conn);
  });
  return serialize_tags_state(state);
}

}  // namespace

// ---- shared operations ------------------------------------------------------------

Json serialize_tags_state(const TagsState& state) {
  Json j = Json::object();
  Json tags = Json::array();
  for (const auto& t : state.tags) tags.push_back(tag_to_json(t));
  j["tags"] = std::move(tags);
  j["session_tags"] = assignments_to_json(state.session_tags);
  j["file_tags"] = assignments_to_json(state.file_tags);
  j["archived_session_ids"] = state.archived_session_ids;
  j["pinned_session_ids"] = state.pinned_session_ids;
  return j;
}

namespace {

// The query must give the owner in column 0 and the tag id in column 1. Rows need not be grouped:
// (s1, a), (s2, b), (s1, c) become s1 with a, c and s2 with b, owners in the order they first
// appear.
TagAssignments read_assignment_rows(SQLite::Database& conn, const char* sql) {
  TagAssignments out;
  std::unordered_map<std::string, std::size_t> index;
  SQLite::Statement q(conn, sql);
  while (q.executeStep()) {
    std::string owner = q.getColumn(0).getString();
    std::string tag_id = q.getColumn(1).getString();
    // out.size() is the position a new owner is about to take; for a known owner the stored
    // position stays. Positions are kept rather than pointers because out may move its elements as
    // it grows.
    auto [it, inserted] = index.try_emplace(owner, out.size());
    if (inserted) out.emplace_back(owner, std::vector<std::string>{});
    out[it->second].second.push_back(std::move(tag_id));
  }
  return out;
}

std::vector<std::string> read_ids(SQLite::Database& conn, const char* sql) {
  std::vector<std::string> out;
  SQLite::Statement q(conn, sql);
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

}  // namespace

// Takes no lock and opens no transaction of its own; the commands here call it inside
// in_transaction, which provides both. It can write as well as read, so a caller must not treat
// the connection as read-only.
TagsState read_tags_state(SQLite::Database& conn) {
  return run_sqlite(conn.getHandle(), [&] {
    TagsState state;
    std::int64_t count = 0;
    {
      SQLite::Statement q(conn, "SELECT COUNT(*) FROM tags");
      if (q.executeStep()) count = q.getColumn(0).getInt64();
    }
    // The test is on the row count and not on a first-run flag, so a store whose last tag was
    // deleted gets the defaults back at the next read.
    if (count == 0) {
      SQLite::Statement seed(conn, "INSERT OR IGNORE INTO tags (id, name, color, icon, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      for (const auto& t : kDefaultTags) {
        seed.bind(1, t.id);
        seed.bind(2, t.name);
        seed.bind(3, t.color);
        seed.bind(4, t.icon);
        seed.bind(5, t.created_at);
        seed.exec();
        seed.reset();
      }
    }
    {
      // The dates are compared as text. The id breaks ties, which keeps the order stable for tags
      // created at the same instant, such as the defaults.
      SQLite::Statement q(conn, "SELECT id, name, color, icon, created_at FROM tags ORDER BY created_at ASC, id ASC");
      while (q.executeStep()) {
        state.tags.push_back(Tag{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                                 q.getColumn(3).getString(), q.getColumn(4).getString()});
      }
    }
    state.session_tags = read_assignment_rows(conn, "SELECT session_id, tag_id FROM session_tags");
    state.file_tags = read_assignment_rows(conn, "SELECT file_path, tag_id FROM file_tags");
    state.archived_session_ids = read_ids(conn, "SELECT session_id FROM archived_sessions ORDER BY archived_at ASC");
    state.pinned_session_ids = read_ids(conn, "SELECT session_id FROM pinned_sessions ORDER BY pinned_at DESC");
    return state;
  });
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = time_point_cast<nanoseconds>(t);
  // floor rounds towards the past, so the time within the day is not negative even before 1970:
  // one second before the epoch becomes 23:59:59 on 31 December 1969.
  auto day = floor<days>(ns_total);
  year_month_day ymd{day};
  auto in_day = ns_total - day;
  hh_mm_ss<nanoseconds> hms{in_day};
  auto nanos = hms.subseconds().count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // The fraction takes the shortest of three widths that loses nothing: 250,000,000 ns gives
  // ".250", 250,001,000 gives ".250001" and 1 ns gives ".000000001". A whole second has no
  // fraction at all.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  // The differing widths still sort by time as text, because "+" comes before both "." and the
  // digits in ASCII: "…:05+00:00" is less than "…:05.250+00:00", which is less than
  // "…:05.250001+00:00".
  out += "+00:00";
  return out;
}

// Copies the trimmed part into a string of its own, so the result stays valid when text is a
// temporary, as in the file commands.
std::string trim_unicode_whitespace(const std::string& text) { return std::string(utf8::trim(text)); }

// Each handler is bound under its function's name. The string is what a caller uses, so changing
// it changes the interface even when the function keeps its name.
void register_tags_commands(Dispatcher& d) {
  d.bind("get_tags_state", get_tags_state);
  d.bind("create_tag", create_tag);
  d.bind("update_tag", update_tag);
  d.bind("delete_tag", delete_tag);
  d.bind("set_session_tags", set_session_tags);
  d.bind("toggle_session_tag", toggle_session_tag);
  d.bind("remove_session_tags", remove_session_tags);
  d.bind("set_file_tags", set_file_tags);
  d.bind("toggle_file_tag", toggle_file_tag);
  d.bind("remove_file_tags", remove_file_tags);
  d.bind("toggle_archived_session", toggle_archived_session);
  d.bind("toggle_pinned_session", toggle_pinned_session);
  d.bind("migrate_tags_from_local_storage", migrate_tags_from_local_storage);
}

}  // namespace kav
