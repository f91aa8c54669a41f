#pragma once
// The agent's actions that wait for the user's decision, and the standing decisions per
// tool (policies) kept by the dashboard's server extension. The commands add no state of
// their own: each checks its arguments, sends one request and hands the answer back.
#include <string>
#include <string_view>

namespace kav {

class Dispatcher;

// Exact words (case counts, nothing trimmed).
bool es_decision_de_accion(std::string_view decision);    // "una_vez", "siempre", "no"
bool es_decision_de_politica(std::string_view decision);  // "siempre", "no"

// One path segment for an action id or a tool name: the form encoding of the query
// string ("/" as "%2F", a space as "+"). "." and ".." would stay as they are and move the
// request to another path, so they are refused (CommandError invalid_config) like every
// other id put into a request path; an empty text stays an empty segment.
std::string segmento_de_accion(std::string_view id);

void register_acciones_commands(Dispatcher& d);

}  // namespace kav
