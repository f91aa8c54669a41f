/*
 * Reads single fields out of the dashboard's JSON, where a value may be absent or of another type,
 * and answers nothing in those cases instead of throwing. The lookups hand back pointers or
 * references into the caller's JSON, and the readers that take a pointer accept null, so a
 * lookup's result can go straight into a reader.
 */
#include "commands/sesiones/answer_fields.hpp"

#include "gateway/addressing.hpp"
#include "base/logging.hpp"

namespace kav::sesiones_detail {

std::shared_ptr<spdlog::logger> log() { return logger("ostrel_desktop_lib::commands::sesiones"); }

// A key that is present with a JSON null still counts as found, so the later names are not tried.
// The pointer is into `obj` and lives no longer than it does.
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


std::optional<std::string> number_or_text(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->dump();
  if (v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json& v) {
  // Unsigned values also count as integers, so they are kept out here and range-checked next:
  // 9223372036854775808 gives nothing instead of wrapping to a negative number.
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
  // The result refers into `answer`, which must outlive it.
  if (answer.is_object()) {
    auto it = answer.find("session");
    if (it != answer.end()) return *it;
  }
  return answer;
}

}  // namespace kav::sesiones_detail
