#pragma once
// Sessions of the agent's dashboard as the sidebar lists them, a conversation's
// messages, the local cache of both, and the session lifecycle (create, fork, rename,
// delete, replace).
#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kav {

struct AppState;
class Dispatcher;

// One session as the page lists it.
struct SessionSummary {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> source;
  std::optional<std::string> updated_at;
  std::optional<std::string> preview;
  std::optional<std::string> profile_id;
  bool is_active = false;
  std::int64_t message_count = 0;
  std::optional<std::string> iniciada_por;
  std::optional<std::string> iniciada_por_usuario;
  // Kept for the list's own logic, never sent.
  std::optional<std::string> parent_session_id;
  bool branched = false;
};

// Sources of scheduled, API and messaging conversations, in the order the search sends
// them as its exclusion list.
extern const std::array<std::string_view, 18> AUTOMATED_SOURCES;

// Trimmed of Unicode white space and ASCII-lower-cased, one of AUTOMATED_SOURCES.
bool is_automated_source(const std::optional<std::string>& source);

std::optional<SessionSummary> normalize_session(const Json& value);
std::vector<SessionSummary> parse_session_list(const Json& answer);
Json serialize_session_summary(const SessionSummary& session);
// `updated_at` read whole as a floating-point number; 0 when it is none.
double session_sort_key(const SessionSummary& session);

// The sidebar's list: dashboard listings, known local sessions, pruning, sort, cache.
Json list_sessions(const AppState& state, std::stop_token stop = {});

// One message as the page receives it.
struct MessageRecord {
  std::string id;
  std::string role;
  std::string content;
  std::optional<std::string> created_at;
  Json sources;  // any value; null when absent
};

Json message_record_to_json(const MessageRecord& m);
std::optional<MessageRecord> normalize_message(const Json& value, const std::string& session_id, std::size_t position);
// The text of one content part, or nothing.
std::optional<std::string> message_text(const Json& part);

Json list_messages(const AppState& state, const std::string& session_id, std::optional<std::uint32_t> limit,
                   std::optional<std::uint32_t> offset, std::stop_token stop = {});

// The caller holds the database mutex. Throw CommandError internal ("sqlite prepare: …",
// "sqlite query: …", "sqlite row: …" / "sqlite mark synced: …").
std::vector<MessageRecord> load_cached_messages(SQLite::Database& conn, const std::string& session_id);
void mark_session_synced(SQLite::Database& conn, const std::string& session_id, std::int64_t count,
                         std::int64_t now_millis);

// Lifecycle.
SessionSummary create_gateway_session(const AppState& state, std::stop_token stop = {});
SessionSummary parse_fork_response(const AppState& state, const std::string& session_id, std::stop_token stop = {});
// Appends the id to `known_local_session_ids` (at most 200 kept) and saves the
// configuration; never fails.
void remember_local_session(const AppState& state, const std::string& session_id);
// Removes every entry equal to the id and saves the configuration; never fails.
void forget_local_session(const AppState& state, const std::string& session_id);
inline constexpr std::size_t kMaxKnownLocalSessions = 200;

// {peticion, respuesta} of one raw listing; a failure becomes {"error": display text}.
Json fetch_raw_sessions(const AppState& state, const std::string& path, std::stop_token stop = {});

// `sessionId` replaced by a session of this desktop, or null when nothing was replaced.
Json reemplazar_conversacion_ajena(const AppState& state, const std::string& session_id, bool forzar,
                                   std::stop_token stop = {});

std::int64_t state_millis_now(const AppState& state);

void register_sesiones_commands(Dispatcher& d);

}  // namespace kav
