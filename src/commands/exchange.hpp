#pragma once
// The exchange area: a guarded little file system over "state/kav-exchange/{domain}" in
// the agent's file area, where the notes workspace keeps Markdown notes.
#include <optional>
#include <string>
#include <string_view>

namespace kav::exchange {

// Throw CommandError invalid_config unless the domain is "notas" / the path is a
// relative "/"-separated path without empty, "." or ".." segments and without "\".
void check_exchange_domain(std::string_view domain);
void check_exchange_path(std::string_view path);
// "state/kav-exchange/{domain}" or "state/kav-exchange/{domain}/{path}".
std::string exchange_agent_path(std::string_view domain, const std::optional<std::string>& path);
// 401 -> unauthorized; 2xx -> fine; anything else -> gateway_response(status, body text).
void check_exchange_answer(std::uint16_t status, const std::string& body_text);
// Strict UTF-8 check; nullopt when valid, else the description of the first bad sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace kav::exchange
