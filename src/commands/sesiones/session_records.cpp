// One session as the dashboard's listings give it, read from their several shapes, and
// the key the sidebar sorts it by.
#include "commands/sesiones.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "commands/sesiones/answer_fields.hpp"
#include "commands/tags.hpp"

namespace kav {

using namespace sesiones_detail;

// Entries must be lower case, since is_automated_source folds only the source it is given. The
// size must match the list: unfilled places would be empty views, which a blank source would
// equal.
const std::array<std::string_view, 18> AUTOMATED_SOURCES = {
    "cron",    "cronjob",  "scheduler", "scheduled", "job",   "api_server", "api",     "webhook",     "tool",
    "discord", "whatsapp", "telegram",  "slack",     "signal", "teams",     "qqbot",   "google_chat", "homeassistant"};

// Matches the whole name after trimming and lowering: " Cron " is automated, "cron2" is not. A
// missing source counts as not automated.
bool is_automated_source(const std::optional<std::string>& source) {
  if (!source) return false;
  const std::string folded = ascii_lower(trim_unicode_whitespace(*source));
  return std::find(AUTOMATED_SOURCES.begin(), AUTOMATED_SOURCES.end(), folded) != AUTOMATED_SOURCES.end();
}

// Only a value that is not an object, or that lacks a string id, is rejected; any other missing
// field is left unset or at its default. A numeric id is not converted here, unlike in
// normalize_message.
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
    // Without a text date, a number is kept as its text, which session_sort_key later parses back
    // into a number.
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
  // Both conditions must hold, and the comparison is exact. An unset source or end_reason never
  // equals a set optional, so either one missing gives false.
  s.branched = s.source == std::optional<std::string>("desktop") &&
               text_member(value, "end_reason") == std::optional<std::string>("branched");
  s.iniciada_por = text_member(value, "iniciada_por");
  s.iniciada_por_usuario = text_member(value, "iniciada_por_usuario");
  s.parent_session_id = text_member(value, "parent_session_id");
  return s;
}

namespace {

// Appends to what is already gathered, so several groups can share one vector; a missing key or a
// value that is not an array adds nothing.
void collect_array(const Json& obj, const char* key, std::vector<Json>& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_array())
    for (const auto& e : *it) out.push_back(e);
}

}  // namespace

// Gathers raw values from each shape first and normalizes them in one pass, which drops the
// unusable ones. The shapes of an object answer are added together, not tried in turn, so a
// session listed in two places comes back twice. An answer that is neither array nor object gives
// an empty list.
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
        // Each element is copied so that the group's name can be added without touching the
        // answer. It is added only when the session names no profile itself: profile_id heads the
        // list in normalize_session, so adding it beside an existing profile would hide that one.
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

// The branched flag and parent_session_id are not written, so readers of this JSON do not see
// them.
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

// Folds only A to Z, so the result does not depend on the locale.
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
  // The view is only for checking, and loses its sign here; strtod later reads the untouched text,
  // sign included. The check comes first because strtod alone would also accept leading spaces,
  // hexadecimal and a number followed by other text.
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
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty text do
  // not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over rejects the text: "2024-05-01" stops at the first hyphen, after four
  // digits, and gives nullopt rather than 2024.
  if (i != s.size()) return std::nullopt;
  // The C locale of the process parses the decimal point.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

// This is the value write_session_cache stores as last_active. A missing time, or one that is not
// a plain number, gives 0: "1700000000.5" sorts by its value, while a date such as "2024-05-01"
// sorts as 0, after every positive time in a newest-first list.
double session_sort_key(const SessionSummary& s) {
  if (!s.updated_at) return 0.0;
  return parse_float_text(*s.updated_at).value_or(0.0);
}

}  // namespace kav
