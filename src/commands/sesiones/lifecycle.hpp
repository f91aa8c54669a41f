#pragma once
// Renaming a session; creating, forking and forgetting them are in sesiones.hpp.
#include <stop_token>
#include <string>

namespace kav {
struct AppState;
}

namespace kav::sesiones_detail {

void rename_gateway_session(const AppState& state, const std::string& session_id, const std::string& title,
                            std::stop_token stop);

}  // namespace kav::sesiones_detail
