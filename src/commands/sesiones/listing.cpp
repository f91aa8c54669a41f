// The sidebar's list: the desktop's listing pages, the general ones, the sessions this
// desktop made that they missed, forked parents pruned, sorted, and the cache as the
// answer when the dashboard could not give one.
#include "commands/sesiones.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/profiles.hpp"
#include "commands/sesiones/answer_fields.hpp"
#include "commands/sesiones/session_cache.hpp"
#include "commands/tags.hpp"
#include "core/command_deadline.hpp"
#include "gateway/requests.hpp"
#include "core/state.hpp"

namespace kav {

using namespace sesiones_detail;

namespace {

// Whether an answer has any of the shapes of a session listing. Anything else (an error
// object with a 200, a bare text) is treated as a failed listing.
bool looks_like_session_listing(const Json& answer) {
  if (answer.is_array()) return true;
  if (!answer.is_object()) return false;
  for (const char* key : {"data", "sessions", "profiles"}) {
    auto it = answer.find(key);
    if (it != answer.end() && it->is_array()) return true;
  }
  for (const char* key : {"recents", "cron", "messaging"}) {
    auto it = answer.find(key);
    if (it != answer.end() && it->is_object()) return true;
  }
  return false;
}


// IEEE 754 total order as a signed integer key.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::uint32_t kPageSize = 100;
constexpr std::size_t kEnoughSessions = 500;
// Requests for known sessions beside the command's own thread: four at a time in all.
constexpr std::size_t kSessionFetchHelpers = 3;

struct SessionListing {
  std::vector<SessionSummary> held;
  std::unordered_set<std::string> seen;
  bool desktop_answered = false;
  bool any_answered = false;  // some listing gave a listing, even an empty one
  bool timed_out = false;     // a listing ran out of time
  std::optional<CommandError> failure;  // the last listing's failure

  void keep(SessionSummary s) {
    if (seen.insert(s.id).second) held.push_back(std::move(s));
  }
};

void fill_profile_slot(const AppState& state, std::stop_token stop) {
  if (current_profile_id(state.gateway)) return;
  std::vector<Profile> profiles;
  bool answered = false;
  try {
    profiles = list_gateway_profiles(state, stop, &answered);
  } catch (const CommandError&) {
    return;
  }
  // The built-in record stands in when the dashboard could not be asked; remembering it
  // would pin the slot to a guess for the whole process. A dashboard that lists only its
  // default profile is an answer like any other.
  if (profiles.empty() || !answered) return;
  const Profile* chosen = nullptr;
  for (const auto& p : profiles)
    if (p.is_default) {
      chosen = &p;
      break;
    }
  if (chosen == nullptr)
    for (const auto& p : profiles)
      if (p.id == "default") {
        chosen = &p;
        break;
      }
  if (chosen == nullptr) chosen = &profiles.front();
  set_current_profile(state.gateway, chosen->id);
}

// A page of a listing; nullopt when it failed (unauthorized is rethrown when asked).
std::optional<Json> fetch_listing(const AppState& state, const std::string& path, bool rethrow_unauthorized,
                                  std::stop_token stop, SessionListing* listing = nullptr) {
  try {
    Json answer = gateway_get_json(state, path, stop);
    if (!looks_like_session_listing(answer)) {
      log()->warn("la respuesta de {} no es una lista de sesiones; se ignora", path);
      if (listing != nullptr) listing->failure = CommandError::serialization("la respuesta no es una lista de sesiones");
      return std::nullopt;
    }
    if (listing != nullptr) listing->any_answered = true;
    return answer;
  } catch (const CommandError& e) {
    if (rethrow_unauthorized && is_unauthorized(e)) throw;
    if (listing != nullptr) {
      listing->failure = e;
      if (e.kind() == ErrorKind::Timeout) listing->timed_out = true;
    }
    // The listing is passed over, never silently: the list may come from the cache now.
    log()->warn("no se pudo leer la lista de sesiones de {}: {}", path, e.message());
    return std::nullopt;
  }
}

void desktop_pages(const AppState& state, SessionListing& listing, std::stop_token stop) {
  std::uint32_t offset = 0;
  while (true) {
    auto answer = fetch_listing(
        state, fmt::format("/api/sessions?limit={}&offset={}&order=recent&source=desktop", kPageSize, offset), true,
        stop, &listing);
    if (!answer) return;
    listing.desktop_answered = true;
    std::uint64_t total = 0;
    if (answer->is_object()) {
      auto it = answer->find("total");
      if (it != answer->end() && it->is_number_unsigned()) total = it->get<std::uint64_t>();
      else if (it != answer->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        total = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    auto records = parse_session_list(*answer);
    for (auto& r : records) listing.keep(std::move(r));
    offset += kPageSize;
    if (records.empty()) return;
    if (!(listing.held.size() < kEnoughSessions && offset < total)) return;
  }
}

bool user_started(const SessionSummary& s) {
  if (!s.iniciada_por_usuario || s.iniciada_por_usuario->empty()) return false;
  if (!s.source) return true;
  const std::string folded = ascii_lower(trim_unicode_whitespace(*s.source));
  if (folded == "api" || folded == "api_server" || folded == "desktop") return true;
  return !is_automated_source(s.source);
}

void general_pages(const AppState& state, SessionListing& listing, std::stop_token stop) {
  for (std::uint32_t page = 0; page < 2; ++page) {
    auto answer = fetch_listing(
        state, fmt::format("/api/sessions?limit={}&offset={}&order=recent", kPageSize, page * kPageSize), false, stop);
    if (!answer) return;
    auto records = parse_session_list(*answer);
    const std::size_t found = records.size();
    for (auto& r : records)
      if (user_started(r)) listing.keep(std::move(r));
    if (found < kPageSize || listing.held.size() >= kEnoughSessions) return;
  }
}

// Sessions this desktop made that the listings missed, fetched concurrently and taken in
// the order of the ids.
void known_local_sessions(const AppState& state, SessionListing& listing, std::stop_token stop) {
  std::vector<std::string> missing;
  {
    std::shared_lock l(state.config->mu);
    for (const auto& id : state.config->value.known_local_session_ids)
      if (!listing.seen.count(id)) missing.push_back(id);
  }
  if (missing.empty()) return;
  std::vector<std::optional<SessionSummary>> results(missing.size());
  const auto deadline = command_deadline();
  // A few at a time on the command pool's threads, never threads of its own.
  state.services->tasks->for_each_index(TaskKind::Command, missing.size(), kSessionFetchHelpers, [&](std::size_t i) {
    CommandDeadlineScope scope(deadline);
    try {
      Json answer = gateway_get_json(state, session_path(missing[i]), stop);
      results[i] = normalize_session(session_value(answer));
    } catch (const std::exception&) {
      // A session gone from the server is simply not listed.
    }
  });
  for (auto& r : results)
    if (r) listing.keep(std::move(*r));
}

void prune_forked_parents(const AppState& state, SessionListing& listing, std::stop_token stop) {
  if (gateway_health_version(state, stop)) return;
  std::unordered_set<std::string> parents;
  for (const auto& s : listing.held)
    if (s.parent_session_id) parents.insert(*s.parent_session_id);
  std::erase_if(listing.held, [&](const SessionSummary& s) { return s.branched && parents.count(s.id) > 0; });
}

Json to_json_array(const std::vector<SessionSummary>& sessions) {
  Json out = Json::array();
  for (const auto& s : sessions) out.push_back(serialize_session_summary(s));
  return out;
}

}  // namespace

Json list_sessions(const AppState& state, std::stop_token stop) {
  fill_profile_slot(state, stop);
  SessionListing listing;
  desktop_pages(state, listing, stop);
  if (listing.held.empty()) {
    if (auto answer = fetch_listing(state, fmt::format("/api/sessions?limit={}&offset=0&order=recent", kPageSize),
                                    false, stop, &listing)) {
      for (auto& r : parse_session_list(*answer))
        if (!is_automated_source(r.source)) listing.keep(std::move(r));
    }
  }
  if (listing.desktop_answered) general_pages(state, listing, stop);
  known_local_sessions(state, listing, stop);
  prune_forked_parents(state, listing, stop);

  std::vector<std::pair<std::int64_t, SessionSummary>> keyed;
  keyed.reserve(listing.held.size());
  for (auto& s : listing.held) keyed.emplace_back(total_order_key(session_sort_key(s)), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SessionSummary> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, s] : keyed) sorted.push_back(std::move(s));

  if (listing.desktop_answered) {
    write_session_cache(state, sorted);
    return to_json_array(sorted);
  }
  auto cached = read_session_cache(state);
  if (cached && !cached->empty()) return std::move(*cached);
  // Out of time with nothing to show: the page hears that the agent is too slow rather
  // than that there are no conversations.
  if ((listing.timed_out || command_deadline_passed()) && sorted.empty()) {
    log()->warn("list_sessions: el agente no respondió a tiempo y la caché está vacía");
    throw CommandError::timeout(request_limit_ms(state));
  }
  // No listing answered and nothing else to show: the failure, not an empty list.
  if (sorted.empty() && !listing.any_answered && listing.failure) throw *listing.failure;
  return to_json_array(sorted);
}

}  // namespace kav
