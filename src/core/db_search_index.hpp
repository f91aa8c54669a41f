#pragma once
// The search index of the message cache, part of the cache database's schema: every
// connection to the file installs it (CacheDb::open does), since its triggers call a
// function that lives on the connection. The search itself is commands/busqueda.
namespace SQLite {
class Database;
}

namespace kav {

// The search index of the message cache: `cached_messages_fts`, a contentless trigram
// index over the folded text of every user and assistant message, kept in step by
// triggers that call `kav_fold` (registered here on the connection). Filled from the
// cache when it is first made. The sessions' pair filter is installed with it. Called on
// every open, after the schema.
void install_message_index(SQLite::Database& conn);
// Every cached message and session removed, with the search index and the pair filter
// emptied at once rather than row by row (which folds every message again). Takes the
// caller's lock; throws SQLite::Exception.
void clear_message_cache(SQLite::Database& conn);

}  // namespace kav
