// A page of a conversation's messages: the first page from the cache while it is in step
// with the conversation list, otherwise live, and the cache rewritten from a live first page.
#include "commands/sesiones.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/sesiones/answer_fields.hpp"
#include "commands/sesiones/message_cache.hpp"
#include "commands/stored_images.hpp"
#include "core/db.hpp"
#include "gateway/requests.hpp"
#include "core/state.hpp"

namespace kav {

using namespace sesiones_detail;

namespace {

// The message array of a live answer; nullopt when the answer has no recognisable list
// (so that a malformed answer never replaces the cached page).
std::optional<std::vector<Json>> message_array(const Json& answer) {
  if (answer.is_array()) return std::vector<Json>(answer.begin(), answer.end());
  if (answer.is_object()) {
    for (const char* key : {"messages", "data"}) {
      auto it = answer.find(key);
      if (it != answer.end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
    }
    auto session = answer.find("session");
    if (session != answer.end() && session->is_object()) {
      auto it = session->find("messages");
      if (it != session->end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
    }
  }
  return std::nullopt;
}

// The page shows the images of the user's own messages it is given; those, and no other
// agent file, the interface scheme then serves it (stored_images.hpp).
Json records_to_json(const AppState& state, const std::vector<MessageRecord>& records) {
  Json out = Json::array();
  const std::string owner = stored_images::owner_of_attachments(state);
  for (const auto& m : records) {
    if (m.role == "user") stored_images::remember_from_user_text(state, owner, m.content);
    out.push_back(message_record_to_json(m));
  }
  return out;
}

}  // namespace

Json list_messages(const AppState& state, const std::string& session_id, std::optional<std::uint32_t> limit,
                   std::optional<std::uint32_t> offset, std::stop_token stop) {
  const std::string base = session_path(session_id);
  const std::uint32_t page = !limit ? 60 : *limit == 0 ? 1 : std::min<std::uint32_t>(*limit, 500);
  const std::uint32_t from = offset.value_or(0);
  const bool first_page = from == 0;

  // The list's count and the synced count of the cached page, read before any live read.
  std::optional<std::pair<std::int64_t, std::int64_t>> counts;
  if (first_page) {
    try {
      std::lock_guard lock(state.db->mu);
      SQLite::Statement q(state.db->conn,
                          "SELECT message_count, messages_synced_count FROM cached_sessions WHERE id = ?1");
      q.bind(1, session_id);
      if (q.executeStep()) counts.emplace(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
    } catch (const std::exception&) {
      counts.reset();
    }
    if (counts && counts->second >= 0) {
      if (counts->second == counts->first) {
        if (auto cached = cached_page(state, session_id)) return records_to_json(state, *cached);
      } else {
        log()->debug(
            "message cache miss: list_sessions/list_messages counts disagree, falling back to a live fetch "
            "session_id={} message_count={} synced_count={}",
            session_id, counts->first, counts->second);
      }
    }
  }

  const std::string paths[] = {fmt::format("{}/messages?limit={}&order=latest&offset={}", base, page, from),
                               base + "/messages", base};
  std::optional<std::vector<Json>> elements;
  std::optional<CommandError> failure;
  for (const auto& path : paths) {
    try {
      Json answer = gateway_get_json(state, path, stop);
      elements = message_array(answer);
      if (elements) break;
      log()->warn("la respuesta de {} no trae mensajes reconocibles; se prueba otra vía", path);
      failure = CommandError::serialization("la respuesta no trae una lista de mensajes");
    } catch (const CommandError& e) {
      if (is_unauthorized(e)) throw;
      failure = e;
    }
  }

  // No live answer: the cached first page stands in; with none, the page hears why, since an
  // empty list would tell it that the conversation (or its older part) holds nothing.
  if (!elements) {
    if (first_page) {
      auto cached = cached_page(state, session_id);
      if (cached && !cached->empty()) return records_to_json(state, *cached);
    }
    throw failure ? *failure : CommandError::gateway_unreachable("sin respuesta");
  }

  std::vector<MessageRecord> records;
  for (std::size_t i = 0; i < elements->size(); ++i)
    if (auto m = normalize_message((*elements)[i], session_id, i)) records.push_back(std::move(*m));
  if (first_page)
    rewrite_message_cache(state, session_id, records, static_cast<std::int64_t>(elements->size()),
                          counts ? std::optional<std::int64_t>(counts->first) : std::nullopt);
  return records_to_json(state, records);
}

}  // namespace kav
