// Sessions and messages of the agent's dashboard, their local cache, and the session
// lifecycle. The cache only ever helps: a cache failure is logged and the command
// answers what it has; a dashboard answer that is not a listing never overwrites it.
#include "commands/sesiones.hpp"
#include "base/json_limits.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/profiles.hpp"
#include "commands/tags.hpp"
#include "config_store.hpp"
#include "db.hpp"
#include "dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "command_deadline.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "state.hpp"

namespace kav {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::sesiones"); }

const Json* first_present(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> text_of(const Json* v) {
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  return it == obj.end() ? std::nullopt : text_of(&*it);
}

// A number as the JSON writer prints it, a text as it is; nothing for anything else.
std::optional<std::string> number_or_text(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->dump();
  if (v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_unauthorized(const CommandError& e) { return e.kind() == ErrorKind::Unauthorized; }

void set_opt(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) {
    j[key] = *v;
  } else {
    j[key] = nullptr;
  }
}

std::string session_path(const std::string& id) { return "/api/sessions/" + path_segment(id); }

// The session inside a single-session answer: its `session` member, else the answer.
const Json& session_value(const Json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("session");
    if (it != answer.end()) return *it;
  }
  return answer;
}

}  // namespace

std::int64_t state_millis_now(const AppState& state) {
  auto since = state.services->clock->now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// ---- session records ------------------------------------------------------------------

const std::array<std::string_view, 18> AUTOMATED_SOURCES = {
    "cron",    "cronjob",  "scheduler", "scheduled", "job",   "api_server", "api",     "webhook",     "tool",
    "discord", "whatsapp", "telegram",  "slack",     "signal", "teams",     "qqbot",   "google_chat", "homeassistant"};

bool is_automated_source(const std::optional<std::string>& source) {
  if (!source) return false;
  const std::string folded = ascii_lower(trim_unicode_whitespace(*source));
  return std::find(AUTOMATED_SOURCES.begin(), AUTOMATED_SOURCES.end(), folded) != AUTOMATED_SOURCES.end();
}

std::optional<SessionSummary> normalize_session(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SessionSummary s;
  const Json* id = first_present(value, {"id", "session_id", "_id"});
  if (id == nullptr || !id->is_string()) return std::nullopt;
  s.id = id->get<std::string>();

  const Json* updated = first_present(value, {"updated_at", "created_at", "timestamp"});
  if (updated != nullptr && updated->is_string()) {
    s.updated_at = updated->get<std::string>();
  } else {
    s.updated_at = number_or_text(first_present(value, {"last_active", "started_at", "created_at", "timestamp"}));
    if (s.updated_at && s.updated_at->empty()) s.updated_at.reset();
  }
  s.profile_id = text_of(first_present(value, {"profile_id", "profile", "profile_name", "agent_id", "agent"}));
  s.title = text_of(first_present(value, {"title", "name", "subject"}));
  s.preview = text_of(first_present(value, {"preview", "summary", "last_message"}));
  if (auto it = value.find("is_active"); it != value.end() && it->is_boolean()) s.is_active = it->get<bool>();
  if (auto it = value.find("message_count"); it != value.end()) {
    // A count past what the record holds is a very large count, not none.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      s.message_count = INT64_MAX;
    } else {
      s.message_count = json_i64(*it).value_or(0);
    }
  }
  s.source = text_member(value, "source");
  s.branched = s.source == std::optional<std::string>("desktop") &&
               text_member(value, "end_reason") == std::optional<std::string>("branched");
  s.iniciada_por = text_member(value, "iniciada_por");
  s.iniciada_por_usuario = text_member(value, "iniciada_por_usuario");
  s.parent_session_id = text_member(value, "parent_session_id");
  return s;
}

namespace {

void collect_array(const Json& obj, const char* key, std::vector<Json>& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_array())
    for (const auto& e : *it) out.push_back(e);
}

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

}  // namespace

std::vector<SessionSummary> parse_session_list(const Json& answer) {
  std::vector<Json> values;
  if (answer.is_array()) {
    for (const auto& e : answer) values.push_back(e);
  } else if (answer.is_object()) {
    collect_array(answer, "data", values);
    collect_array(answer, "sessions", values);
    for (const char* group : {"recents", "cron", "messaging"}) {
      auto it = answer.find(group);
      if (it != answer.end() && it->is_object()) collect_array(*it, "sessions", values);
    }
    auto profiles = answer.find("profiles");
    if (profiles != answer.end() && profiles->is_array()) {
      for (const auto& profile : *profiles) {
        if (!profile.is_object()) continue;
        std::optional<std::string> name;
        if (auto n = profile.find("name"); n != profile.end()) {
          name = text_of(&*n);
        } else if (auto i = profile.find("id"); i != profile.end()) {
          name = text_of(&*i);
        }
        auto sessions = profile.find("sessions");
        if (sessions == profile.end() || !sessions->is_array()) continue;
        for (auto e : *sessions) {
          if (e.is_object() && !e.contains("profile") && !e.contains("profile_id") && name) e["profile_id"] = *name;
          values.push_back(std::move(e));
        }
      }
    }
  }
  std::vector<SessionSummary> out;
  for (const auto& v : values)
    if (auto s = normalize_session(v)) out.push_back(std::move(*s));
  return out;
}

Json serialize_session_summary(const SessionSummary& s) {
  Json j = Json::object();
  j["id"] = s.id;
  set_opt(j, "title", s.title);
  set_opt(j, "source", s.source);
  set_opt(j, "updated_at", s.updated_at);
  set_opt(j, "preview", s.preview);
  set_opt(j, "profile_id", s.profile_id);
  j["is_active"] = s.is_active;
  j["message_count"] = s.message_count;
  set_opt(j, "iniciada_por", s.iniciada_por);
  set_opt(j, "iniciada_por_usuario", s.iniciada_por_usuario);
  return j;
}

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A whole text as a floating-point number: sign, digits with an optional fraction and
// exponent, or the words for infinity and not-a-number; no spaces, no hexadecimal.
std::optional<double> parse_float_text(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii_iequals(s, "nan"))
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The C locale of the process parses the decimal point.
  return std::strtod(text.c_str(), nullptr);
}

// IEEE 754 total order as a signed integer key.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

double session_sort_key(const SessionSummary& s) {
  if (!s.updated_at) return 0.0;
  return parse_float_text(*s.updated_at).value_or(0.0);
}

// ---- list_sessions ------------------------------------------------------------------

namespace {

constexpr std::uint32_t kPageSize = 100;
constexpr std::size_t kEnoughSessions = 500;

struct SessionListing {
  std::vector<SessionSummary> held;
  std::unordered_set<std::string> seen;
  bool desktop_answered = false;
  bool timed_out = false;  // a listing ran out of time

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
                                  std::stop_token stop, bool* timed_out = nullptr) {
  try {
    Json answer = gateway_get_json(state, path, stop);
    if (!looks_like_session_listing(answer)) {
      log()->warn("la respuesta de {} no es una lista de sesiones; se ignora", path);
      return std::nullopt;
    }
    return answer;
  } catch (const CommandError& e) {
    if (rethrow_unauthorized && is_unauthorized(e)) throw;
    if (timed_out != nullptr && e.kind() == ErrorKind::Timeout) *timed_out = true;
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
        stop, &listing.timed_out);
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
  std::atomic<std::size_t> next{0};
  const auto deadline = command_deadline();
  auto worker = [&] {
    CommandDeadlineScope scope(deadline);
    for (std::size_t i = next++; i < missing.size(); i = next++) {
      try {
        Json answer = gateway_get_json(state, session_path(missing[i]), stop);
        results[i] = normalize_session(session_value(answer));
      } catch (const std::exception&) {
        // A session gone from the server is simply not listed (and nothing escapes a worker).
      }
    }
  };
  const std::size_t workers = std::min<std::size_t>(missing.size(), 16);
  std::vector<std::jthread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(worker);
  worker();
  pool.clear();  // joins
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

void write_session_cache(const AppState& state, const std::vector<SessionSummary>& sessions) {
  // The batch is one transaction: a failure leaves the previous cache whole.
  try {
    std::lock_guard lock(state.db->mu);
    const std::int64_t cached_at = state_millis_now(state);
    try {
      SQLite::Transaction tx(state.db->conn, SQLite::TransactionBehavior::IMMEDIATE);
      SQLite::Statement upsert(
          state.db->conn,
          "INSERT INTO cached_sessions (id, title, source, updated_at, last_active, message_count, preview, "
          "profile_id, is_active, cached_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
          "ON CONFLICT(id) DO UPDATE SET title = excluded.title, source = excluded.source, "
          "updated_at = excluded.updated_at, last_active = excluded.last_active, "
          "message_count = excluded.message_count, preview = excluded.preview, profile_id = excluded.profile_id, "
          "is_active = excluded.is_active, cached_at = excluded.cached_at");
      auto bind_opt = [&](int i, const std::optional<std::string>& v) {
        if (v) {
          upsert.bind(i, *v);
        } else {
          upsert.bind(i);
        }
      };
      for (const auto& s : sessions) {
        upsert.bind(1, s.id);
        bind_opt(2, s.title);
        bind_opt(3, s.source);
        bind_opt(4, s.updated_at);
        upsert.bind(5, session_sort_key(s));
        upsert.bind(6, s.message_count);
        bind_opt(7, s.preview);
        bind_opt(8, s.profile_id);
        upsert.bind(9, s.is_active ? 1 : 0);
        upsert.bind(10, cached_at);
        upsert.exec();
        upsert.reset();
      }
      tx.commit();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite upsert session: ") + e.what());
    }
  } catch (const CommandError& e) {
    log()->warn("failed to cache session list: {}", e.message());
  }
}

// The cached list in the answer's own shape (the cache keeps no activity or starter).
// Built straight from the rows: this is the whole offline answer, at sizes of thousands.
// The rows are scanned in table order and sorted here rather than by ORDER BY: the
// sorter would copy every whole row through a temporary b-tree only to order it by one
// number, about as costly as the rest of the read.
std::optional<Json> read_session_cache(const AppState& state) {
  // Where a row goes under "ORDER BY last_active DESC": the storage class first (blob,
  // text, number, null), then the value, descending; ties keep the table's order. Text
  // and blob keys are rare (the column is numeric), so their bytes are kept aside.
  struct SortKey {
    double number;
    std::uint32_t row;
    std::uint32_t storage_class;  // 0 null, 1 number, 2 text, 3 blob
  };
  try {
    std::lock_guard lock(state.db->mu);
    // Sized up front: growing buffers of this size one doubling at a time costs more
    // than counting the rows.
    const auto expected = static_cast<std::size_t>(
        std::max<std::int64_t>(0, state.db->conn.execAndGet("SELECT count(*) FROM cached_sessions").getInt64()));
    SQLite::Statement q(state.db->conn,
                        "SELECT id, title, source, updated_at, preview, profile_id, message_count, last_active "
                        "FROM cached_sessions");
    auto text = [&](int i) -> Json {
      const SQLite::Column c = q.getColumn(i);
      if (c.isNull()) return nullptr;
      const char* p = c.getText();
      return std::string(p, static_cast<std::size_t>(c.getBytes()));
    };
    std::vector<Json> rows;
    std::vector<SortKey> keys;
    std::unordered_map<std::uint32_t, std::string> byte_keys;
    rows.reserve(expected);
    keys.reserve(expected);
    while (q.executeStep()) {
      Json s = Json::object();
      // Keys are known distinct: appended in order without the per-key lookup.
      auto& members = *s.get_ptr<Json::object_t*>();
      members.reserve(10);
      Json id = text(0);
      members.emplace_back("id", id.is_null() ? Json("") : std::move(id));
      members.emplace_back("title", text(1));
      members.emplace_back("source", text(2));
      members.emplace_back("updated_at", text(3));
      members.emplace_back("preview", text(4));
      members.emplace_back("profile_id", text(5));
      members.emplace_back("is_active", false);
      members.emplace_back("message_count", q.getColumn(6).getInt64());
      members.emplace_back("iniciada_por", nullptr);
      members.emplace_back("iniciada_por_usuario", nullptr);
      rows.push_back(std::move(s));

      SortKey k{0, static_cast<std::uint32_t>(keys.size()), 0};
      const SQLite::Column last_active = q.getColumn(7);
      if (last_active.isInteger() || last_active.isFloat()) {
        k.storage_class = 1;
        k.number = last_active.getDouble();
      } else if (!last_active.isNull()) {
        k.storage_class = last_active.isText() ? 2 : 3;
        byte_keys[k.row] = last_active.getString();
      }
      keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.storage_class != b.storage_class) return a.storage_class > b.storage_class;
      if (a.storage_class == 1 && a.number != b.number) return a.number > b.number;
      if (a.storage_class >= 2) {
        const std::string& x = byte_keys[a.row];
        const std::string& y = byte_keys[b.row];
        if (x != y) return x > y;
      }
      return a.row < b.row;
    });
    Json out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    items.reserve(rows.size());
    for (const auto& k : keys) items.push_back(std::move(rows[k.row]));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
                                    false, stop, &listing.timed_out)) {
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
    throw CommandError::timeout(30000);
  }
  return to_json_array(sorted);
}

// ---- messages --------------------------------------------------------------------------

Json message_record_to_json(const MessageRecord& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["role"] = m.role;
  j["content"] = m.content;
  set_opt(j, "created_at", m.created_at);
  j["sources"] = m.sources;
  return j;
}

std::optional<std::string> message_text(const Json& part) {
  if (part.is_object()) return text_member(part, "text");
  if (part.is_string()) return part.get<std::string>();
  return std::nullopt;
}

namespace {

bool is_blank(const std::string& s) { return trim_unicode_whitespace(s).empty(); }

std::optional<std::string> codex_items_text(const Json& message) {
  auto it = message.find("codex_message_items");
  if (it == message.end()) return std::nullopt;
  Json items;
  if (it->is_array()) {
    items = *it;
  } else if (it->is_string()) {
    items = parse_json_or_discarded(it->get<std::string>());
    if (!items.is_array()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> taken;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content != item.end() && content->is_array()) {
      for (const auto& part : *content) {
        auto t = text_member(part, "text");
        if (t && !is_blank(*t)) taken.push_back(*t);
      }
    } else {
      auto t = text_member(item, "text");
      if (t && !is_blank(*t)) taken.push_back(*t);
    }
  }
  if (taken.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += taken[i];
  }
  return joined;
}

std::string drop_image_data_lines(const std::string& content) {
  if (content.find("data:image/") == std::string::npos) return content;
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = content.find('\n', start);
    std::string piece = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (piece.find("data:image/") == std::string::npos) {
      if (!first) out += '\n';
      out += piece;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::optional<MessageRecord> normalize_message(const Json& value, const std::string& session_id, std::size_t position) {
  if (!value.is_object()) return std::nullopt;
  MessageRecord m;
  auto id = number_or_text(first_present(value, {"id", "message_id"}));
  m.id = id && !id->empty() ? *id : fmt::format("{}-{}", session_id, position);

  const Json* role = first_present(value, {"role", "sender", "type"});
  m.role = role != nullptr && role->is_string() ? role->get<std::string>() : "assistant";
  if (m.role == "tool") return std::nullopt;

  auto content = value.find("content");
  if (content != value.end() && content->is_string()) {
    m.content = content->get<std::string>();
  } else if (auto t = text_member(value, "text")) {
    m.content = *t;
  } else if (auto msg = text_member(value, "message")) {
    m.content = *msg;
  } else if (content != value.end() && content->is_array()) {
    for (const auto& part : *content)
      if (auto t = message_text(part)) m.content += *t;
  }
  if (is_blank(m.content)) {
    if (auto codex = codex_items_text(value)) m.content = *codex;
  }

  auto sources = value.find("sources");
  m.sources = sources != value.end() ? *sources : Json(nullptr);
  if (is_blank(m.content) && !(m.sources.is_array() && !m.sources.empty())) return std::nullopt;
  m.content = drop_image_data_lines(m.content);

  auto created = value.find("created_at");
  if (created != value.end() && created->is_string()) {
    m.created_at = created->get<std::string>();
  } else if (auto ts = value.find("timestamp"); ts != value.end()) {
    m.created_at = number_or_text(&*ts);
    if (m.created_at && m.created_at->empty()) m.created_at.reset();
  }
  return m;
}

std::vector<MessageRecord> load_cached_messages(SQLite::Database& conn, const std::string& session_id) {
  std::optional<SQLite::Statement> q;
  try {
    q.emplace(conn,
              "SELECT message_id, role, content, created_at, sources_json FROM cached_messages "
              "WHERE session_id = ?1 ORDER BY seq ASC");
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
  }
  try {
    q->bind(1, session_id);
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite query: ") + e.what());
  }
  std::vector<MessageRecord> out;
  try {
    while (q->executeStep()) {
      MessageRecord m;
      m.id = q->getColumn(0).getString();
      m.role = q->getColumn(1).getString();
      m.content = q->getColumn(2).getString();
      if (!q->getColumn(3).isNull()) m.created_at = q->getColumn(3).getString();
      if (!q->getColumn(4).isNull()) {
        m.sources = parse_json_or_discarded(q->getColumn(4).getString());
        if (m.sources.is_discarded()) m.sources = nullptr;
      }
      out.push_back(std::move(m));
    }
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite row: ") + e.what());
  }
  return out;
}

void mark_session_synced(SQLite::Database& conn, const std::string& session_id, std::int64_t count,
                         std::int64_t now_millis) {
  try {
    SQLite::Statement s(conn,
                        "INSERT INTO cached_sessions (id, message_count, messages_synced_count, cached_at) "
                        "VALUES (?1, ?2, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
                        "messages_synced_count = excluded.messages_synced_count");
    s.bind(1, session_id);
    s.bind(2, count);
    s.bind(3, now_millis);
    s.exec();
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite mark synced: ") + e.what());
  }
}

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

// Replaces the session's cached page and records its synced count, all in one
// transaction: the rows and the count that vouches for them never disagree. The count is the
// one the conversation list gave before the page was read (the element count without one): a
// list read meanwhile may count messages stored after the page was read, and the page must
// not be taken as in step with it.
void rewrite_message_cache(const AppState& state, const std::string& session_id,
                           const std::vector<MessageRecord>& records, std::int64_t element_count,
                           std::optional<std::int64_t> listed_before_read) {
  const std::int64_t now = state_millis_now(state);
  try {
    std::lock_guard lock(state.db->mu);
    auto& conn = state.db->conn;
    const std::int64_t count = listed_before_read.value_or(element_count);
    std::optional<SQLite::Transaction> tx;
    try {
      tx.emplace(conn, SQLite::TransactionBehavior::IMMEDIATE);
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite tx: ") + e.what());
    }
    try {
      SQLite::Statement del(conn, "DELETE FROM cached_messages WHERE session_id = ?1");
      del.bind(1, session_id);
      del.exec();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite clear messages: ") + e.what());
    }
    try {
      SQLite::Statement ins(conn,
                            "INSERT INTO cached_messages (session_id, seq, message_id, role, content, created_at, "
                            "sources_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      std::int64_t seq = 0;
      for (const auto& m : records) {
        ins.bind(1, session_id);
        ins.bind(2, seq++);
        ins.bind(3, m.id);
        ins.bind(4, m.role);
        ins.bind(5, m.content);
        if (m.created_at) {
          ins.bind(6, *m.created_at);
        } else {
          ins.bind(6);
        }
        ins.bind(7, m.sources.dump());
        ins.exec();
        ins.reset();
      }
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite insert message: ") + e.what());
    }
    try {
      mark_session_synced(conn, session_id, count, now);
    } catch (const CommandError& e) {
      // Rolled back with the rows: the old page and its count stay together.
      log()->warn("failed to mark messages synced for session {}: {}", session_id, e.message());
      return;
    }
    try {
      tx->commit();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite commit: ") + e.what());
    }
  } catch (const CommandError& e) {
    log()->warn("failed to cache messages for session {}: {}", session_id, e.message());
  }
}

std::optional<std::vector<MessageRecord>> cached_page(const AppState& state, const std::string& session_id) {
  try {
    std::lock_guard lock(state.db->mu);
    return load_cached_messages(state.db->conn, session_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json records_to_json(const std::vector<MessageRecord>& records) {
  Json out = Json::array();
  for (const auto& m : records) out.push_back(message_record_to_json(m));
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
        if (auto cached = cached_page(state, session_id)) return records_to_json(*cached);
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
  for (const auto& path : paths) {
    try {
      Json answer = gateway_get_json(state, path, stop);
      elements = message_array(answer);
      if (elements) break;
      log()->warn("la respuesta de {} no trae mensajes reconocibles; se prueba otra vía", path);
    } catch (const CommandError& e) {
      if (is_unauthorized(e)) throw;
    }
  }

  if (!elements) {
    if (!first_page) return Json::array();
    auto cached = cached_page(state, session_id);
    if (cached && !cached->empty()) return records_to_json(*cached);
    return Json::array();
  }

  std::vector<MessageRecord> records;
  for (std::size_t i = 0; i < elements->size(); ++i)
    if (auto m = normalize_message((*elements)[i], session_id, i)) records.push_back(std::move(*m));
  if (first_page)
    rewrite_message_cache(state, session_id, records, static_cast<std::int64_t>(elements->size()),
                          counts ? std::optional<std::int64_t>(counts->first) : std::nullopt);
  return records_to_json(records);
}

// ---- lifecycle ------------------------------------------------------------------------------

namespace {

SessionSummary read_created_session(const Json& answer, const char* missing_text) {
  auto s = normalize_session(session_value(answer));
  // An empty id names nothing the page could open or the list could fetch again.
  if (!s || s->id.empty()) throw CommandError::internal(missing_text);
  return *s;
}

void save_config_quietly(const AppState& state) {
  try {
    save_current_config(state);
  } catch (const std::exception& e) {
    log()->debug("no se pudo guardar la configuración: {}", e.what());
  }
}

}  // namespace

void remember_local_session(const AppState& state, const std::string& session_id) {
  {
    std::unique_lock l(state.config->mu);
    auto& ids = state.config->value.known_local_session_ids;
    if (std::find(ids.begin(), ids.end(), session_id) == ids.end()) {
      if (ids.size() >= kMaxKnownLocalSessions) ids.erase(ids.begin());
      ids.push_back(session_id);
    }
  }
  save_config_quietly(state);
}

void forget_local_session(const AppState& state, const std::string& session_id) {
  bool changed = false;
  {
    std::unique_lock l(state.config->mu);
    changed = std::erase(state.config->value.known_local_session_ids, session_id) > 0;
  }
  if (changed) save_config_quietly(state);
}

SessionSummary create_gateway_session(const AppState& state, std::stop_token stop) {
  const bool legacy = gateway_health_version(state, stop);
  Json body = Json::object();
  if (legacy) body["source"] = "desktop";
  Json answer = gateway_send_json(state, "/api/sessions", body, stop);
  SessionSummary s = read_created_session(answer, "create_session: response missing session id");
  remember_local_session(state, s.id);
  return s;
}

SessionSummary parse_fork_response(const AppState& state, const std::string& session_id, std::stop_token stop) {
  Json answer = gateway_send_json(state, session_path(session_id) + "/fork", Json::object(), stop);
  SessionSummary s = read_created_session(answer, "fork_session: response missing session id");
  remember_local_session(state, s.id);
  return s;
}

namespace {

void rename_gateway_session(const AppState& state, const std::string& session_id, const std::string& title,
                            std::stop_token stop) {
  GatewayRequest prepared = build_gateway_request(state, "PATCH", session_path(session_id));
  Json body = Json::object();
  body["title"] = title;
  prepared.request.body = body.dump();
  prepared.request.headers.set("Content-Type", "application/json");
  http::Response response;
  try {
    response = send_with_retry(state, *prepared.client, prepared.request, false, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(e);
  }
  if (response.status == 401) throw CommandError::unauthorized();
  if (response.status < 200 || response.status > 299)
    throw CommandError::gateway_response(response.status, decode_body_text(response));
  (void)read_json_body(response);
}

}  // namespace

Json fetch_raw_sessions(const AppState& state, const std::string& path, std::stop_token stop) {
  Json out = Json::object();
  out["peticion"] = path;
  try {
    out["respuesta"] = gateway_get_json(state, path, stop);
  } catch (const CommandError& e) {
    Json err = Json::object();
    err["error"] = e.message();
    out["respuesta"] = std::move(err);
  }
  return out;
}

Json reemplazar_conversacion_ajena(const AppState& state, const std::string& session_id, bool forzar,
                                   std::stop_token stop) {
  if (forzar) {
    reset_active_connection_flag(state);
  } else {
    // A conversation this desktop created or forked itself is its own: replacing it on every
    // send would fork (or recreate) it each turn. Only the forced path after the agent
    // refused it replaces it.
    {
      std::shared_lock l(state.config->mu);
      const auto& known = state.config->value.known_local_session_ids;
      if (std::find(known.begin(), known.end(), session_id) != known.end()) return nullptr;
    }
    if (gateway_health_version(state, stop)) return nullptr;
  }
  Json answer = gateway_get_json(state, session_path(session_id), stop);
  const Json& session = session_value(answer);
  std::string source = "api_server";
  bool holds_messages = false;
  if (session.is_object()) {
    if (auto s = text_member(session, "source")) source = *s;
    if (auto it = session.find("message_count"); it != session.end()) holds_messages = json_i64(*it).value_or(0) > 0;
  }
  if (source == "api_server") return nullptr;
  if (holds_messages) {
    if (source != "desktop") return nullptr;
    SessionSummary fork = parse_fork_response(state, session_id, stop);
    forget_local_session(state, session_id);
    return serialize_session_summary(fork);
  }
  SessionSummary created = create_gateway_session(state, stop);
  try {
    gateway_delete(state, session_path(session_id), stop);
  } catch (const CommandError& e) {
    log()->info("no se pudo borrar la conversación reemplazada {}: {}", session_id, e.message());
  }
  forget_local_session(state, session_id);
  return serialize_session_summary(created);
}

// ---- commands -------------------------------------------------------------------------------

namespace {

Json cmd_list_sessions(Invocation& inv) {
  (void)inv.arg<std::optional<std::string>>("search");  // accepted, the whole list is always answered
  return list_sessions(inv.state, inv.stop);
}

Json cmd_list_messages(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto limit = inv.arg<std::optional<std::uint32_t>>("limit");
  auto offset = inv.arg<std::optional<std::uint32_t>>("offset");
  return list_messages(inv.state, session_id, limit, offset, inv.stop);
}

Json cmd_create_session(Invocation& inv) { return serialize_session_summary(create_gateway_session(inv.state, inv.stop)); }

Json cmd_fork_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  return serialize_session_summary(parse_fork_response(inv.state, id, inv.stop));
}

Json cmd_rename_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto title = inv.arg<std::string>("title");
  rename_gateway_session(inv.state, id, title, inv.stop);
  return nullptr;
}

Json cmd_delete_session(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  gateway_delete(inv.state, session_path(id), inv.stop);
  forget_local_session(inv.state, id);
  return nullptr;
}

Json cmd_sesiones_en_crudo(Invocation& inv) {
  Json out = Json::object();
  set_opt(out, "perfil_que_usa_kav", current_profile_id(inv.state.gateway));
  out["como_lista_kav"] = fetch_raw_sessions(inv.state, "/api/sessions?limit=3&order=recent&source=desktop", inv.stop);
  out["y_si_no_hay_ninguna_asi"] = fetch_raw_sessions(inv.state, "/api/sessions?limit=3&order=recent", inv.stop);
  return out;
}

Json cmd_reemplazar_conversacion_ajena(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto forzar = inv.arg<std::optional<bool>>("forzar").value_or(false);
  return reemplazar_conversacion_ajena(inv.state, session_id, forzar, inv.stop);
}

}  // namespace

void register_sesiones_commands(Dispatcher& d) {
  d.bind("list_sessions", cmd_list_sessions);
  d.bind("list_messages", cmd_list_messages);
  d.bind("create_session", cmd_create_session);
  d.bind("fork_session", cmd_fork_session);
  d.bind("rename_session", cmd_rename_session);
  d.bind("delete_session", cmd_delete_session);
  d.bind("sesiones_en_crudo", cmd_sesiones_en_crudo);
  d.bind("reemplazar_conversacion_ajena", cmd_reemplazar_conversacion_ajena);
}

}  // namespace kav
