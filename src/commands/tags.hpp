#pragma once
// Tags of sessions and files, and the archive and pin marks of sessions. They live only
// in the local cache database, so they survive sign-out and work offline.
#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace kav {

class Dispatcher;

struct Tag {
  std::string id;
  std::string name;
  std::string color;
  std::string icon;
  std::string created_at;
};

// Assignments keep the order in which the database returned their rows.
using TagAssignments = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct TagsState {
  std::vector<Tag> tags;
  TagAssignments session_tags;
  TagAssignments file_tags;
  std::vector<std::string> archived_session_ids;
  std::vector<std::string> pinned_session_ids;
};

// What the page's older local-storage store held; imported once by the page.
struct MigrateTagsInput {
  std::vector<Tag> tags;
  TagAssignments session_tags;
  TagAssignments file_tags;
  std::vector<std::string> archived_session_ids;
  std::vector<std::string> pinned_session_ids;
};

inline constexpr const char* kDefaultTagCreatedAt = "2026-01-01T00:00:00.000Z";
// The tags an empty store starts with, in seeding order.
extern const std::array<Tag, 8> kDefaultTags;
// Icon of a tag created without one: U+1F3F7 U+FE0F.
inline constexpr const char* kDefaultTagIcon = "\xF0\x9F\x8F\xB7\xEF\xB8\x8F";

Json tag_to_json(const Tag& tag);
Json serialize_tags_state(const TagsState& state);

// Seeds the defaults into an empty `tags` table, then reads the whole state. The caller
// holds the database mutex (and, when it writes too, its transaction). Throws
// CommandError internal "sqlite: …".
TagsState read_tags_state(SQLite::Database& conn);

// "2026-03-05T10:20:30.123+00:00": seconds always, then the fewest of 3, 6 or 9
// fraction digits that show every non-zero digit, nothing for a whole second.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// Leading and trailing Unicode White_Space removed.
std::string trim_unicode_whitespace(const std::string& text);

void register_tags_commands(Dispatcher& d);

}  // namespace kav
