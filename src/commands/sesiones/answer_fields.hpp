#pragma once
// Readers of the dashboard's session and message answers, shared by the parts of the
// sessions group: fields that may come under several names or types, a session's address,
// and the group's logger.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "core/command_error.hpp"
#include "base/json.hpp"

namespace kav::sesiones_detail {

std::shared_ptr<spdlog::logger> log();

// The first of the keys that the object has, or null.
const Json* first_present(const Json& obj, std::initializer_list<const char*> keys);
std::optional<std::string> text_of(const Json* v);
std::optional<std::string> text_member(const Json& obj, const char* key);
// A number as the JSON writer prints it, a text as it is; nothing for anything else.
std::optional<std::string> number_or_text(const Json* v);
std::optional<std::int64_t> json_i64(const Json& v);
std::string ascii_lower(std::string s);
bool is_unauthorized(const CommandError& e);
// The value, or null when there is none.
void set_opt(Json& j, const char* key, const std::optional<std::string>& v);

std::string session_path(const std::string& id);
// The session inside a single-session answer: its `session` member, else the answer.
const Json& session_value(const Json& answer);

}  // namespace kav::sesiones_detail
