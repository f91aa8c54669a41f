#pragma once
// The sidebar's list as the cache database keeps it, for when the dashboard cannot answer.
#include <optional>
#include <vector>

#include "commands/sesiones.hpp"
#include "base/json.hpp"

namespace kav::sesiones_detail {

// The whole list written as one transaction; a failure is logged and leaves the previous
// cache whole.
void write_session_cache(const AppState& state, const std::vector<SessionSummary>& sessions);
// The cached list in the answer's own shape, most recent first; nullopt when it cannot be read.
std::optional<Json> read_session_cache(const AppState& state);

}  // namespace kav::sesiones_detail
